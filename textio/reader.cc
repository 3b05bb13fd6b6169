#include "textio/reader.h"

#include <charconv>
#include <system_error>

#include "errors/errors.h"
#include "textio/integer_value.h"
#include "textio/real_value.h"

namespace textio {
namespace {

Scan_Error Value_Of(const Item_Text& item, std::int32_t& value) {
  return Integer_Value(item, value);
}
Scan_Error Value_Of(const Item_Text& item, double& value) {
  return Real_Value(item, value);
}

// Publishes the bytes taken when a Get ends, however it ends.
struct Publish_At_End {
  Input_Source& source;
  ~Publish_At_End() { source.Publish(); }
};

// Past a run of CRs starting at p: the first byte that is not CR, or `end`.
const unsigned char* Past_Crs(const unsigned char* p, const unsigned char* end) {
  while (p != end && *p == '\r') ++p;
  return p;
}

// Without a branch on the sign, which matrix text makes unpredictable.
bool Starts_Plain_Decimal(const unsigned char* p, const unsigned char* end) {
  auto digit_or_point = [](unsigned char c) { return (c >= '0' && c <= '9') || c == '.'; };
  const unsigned char* const q = p + (*p == '-');
  return q != end && digit_or_point(*q);
}

}  // namespace

void Reader::Get(std::int32_t& item) {
  Get_Item<Item_Kind::Integer>(item);
}

template <Item_Kind K, typename T>
void Reader::Get_Item(T& item) {
  if (look_ahead_ == kEnd) throw errors::End_Error();
  Publish_At_End publish{source_};
  T value;
  Scan_Error error;
  if (!(fast_ && Fast<K>(value, error))) error = Slow<K>(value);
  // Published before a throw as well: when no handler takes the error, nothing is unwound, and
  // the report's release of standard input must still see what this Get took.
  if (error != Scan_Error::None) source_.Publish();
  switch (error) {
    case Scan_Error::None:
      item = value;
      return;
    case Scan_Error::End_Of_Input:
      throw errors::End_Error();
    default:
      throw errors::Data_Error();
  }
}

// The general Get of a real, behind the inline Plain_Real (reader.h).
template void Reader::Get_Item<Item_Kind::Real, double>(double& item);

// The rest of a plain item that Plain_Real has cut: the product, or, where it does not decide,
// the general Get, which finds the same item and takes its general conversion.
void Reader::Finish_By_Product(Short_Decimal d, const char* stop, double& item) {
  if (Decimal_Product_Value(d.mantissa, d.power, d.negative, item))
    Take_Plain(stop);
  else
    Get_Item<Item_Kind::Real>(item);
}

// The whole Get over the window, or nothing at all (returns false, state unchanged).
template <Item_Kind K, typename T>
bool Reader::Fast(T& value, Scan_Error& error) {
  if (look_ahead_ >= 0 && !Is_Skipped(static_cast<unsigned char>(look_ahead_))) return false;
  const unsigned char* p = source_.begin;
  const unsigned char* const end = source_.end;
  for (;;) {  // skip; a CR run counts as the byte after it
    if (p == end) return false;
    if (Is_Skipped(*p)) {
      ++p;
    } else if (*p == '\r') {
      const unsigned char* q = Past_Crs(p, end);
      if (q == end) return false;
      if (!Is_Skipped(*q)) {
        p = q;
        break;
      }
      p = q + 1;
    } else {
      break;
    }
  }
  if constexpr (K == Item_Kind::Real) {
    if (Plain_Decimal(p, value)) {
      error = Scan_Error::None;
      return true;
    }
  }
  const Cut_Table& table = Table_Of(K);
  std::uint16_t seen = 0;
  const char* const first = reinterpret_cast<const char*>(p);
  const Cut_Result cut =
      Cut_Item(table, Item_Max(K), first, reinterpret_cast<const char*>(end), kStart, 0, seen);
  if (cut.stop != Cut_Stop::Ended) return false;
  const unsigned char* stop = reinterpret_cast<const unsigned char*>(cut.ptr);
  unsigned char c = *stop;
  if (c == '\r') {  // the byte after the CRs ends the item only if it cannot continue it
    stop = Past_Crs(stop, end);
    if (stop == end) return false;
    c = *stop;
    if (table.next[cut.state][static_cast<int>(Class_Of(c))] != kStop) return false;
  }
  source_.begin = stop + 1;  // the look-ahead is read
  look_ahead_ = c;
  if (!table.complete[cut.state]) {
    error = Scan_Error::Incomplete;
    return true;
  }
  error = Value_Of(Item_Text{first, cut.ptr, K, seen}, value);
  return true;
}

// The common real item, [-](digits[.digits]|.digits)[(E|e)[+-]digits], read in one pass by the
// standard conversion: its grammar is a part of the real item's and its value is the one
// Real_Value gives, so only the byte after it needs a look. Anything else (a '+', underscores, a
// base, a lone point, an out-of-range value, an item running to the window's end) returns false
// with nothing changed.
bool Reader::Plain_Decimal(const unsigned char* p, double& value) {
  const unsigned char* const end = source_.end;
  if (!Starts_Plain_Decimal(p, end)) return false;
  const char* const first = reinterpret_cast<const char*>(p);
  const char* const last = reinterpret_cast<const char*>(end);
  double v;
  const char* ptr = Read_Short_Decimal(first, last, v);
  if (ptr == nullptr) {
    const auto r = std::from_chars(first, last, v);
    if (r.ec != std::errc() || r.ptr == last ||
        static_cast<std::size_t>(r.ptr - first) > kReal_Item_Max)
      return false;
    ptr = r.ptr;
  }
  const unsigned char* stop = reinterpret_cast<const unsigned char*>(ptr);
  if (*stop == '\r') {
    stop = Past_Crs(stop, end);
    if (stop == end) return false;
  }
  if (!Ends_Plain_Decimal(*stop)) return false;
  source_.begin = stop + 1;  // the look-ahead is read
  look_ahead_ = *stop;
  value = v;
  return true;
}

template <Item_Kind K, typename T>
Scan_Error Reader::Slow(T& value) {
  int c = look_ahead_ >= 0 ? look_ahead_ : Next_Char();
  look_ahead_ = kNone;
  while (c >= 0 && Is_Skipped(static_cast<unsigned char>(c))) c = Next_Char();
  if (c == kEnd_Of_Input) {
    look_ahead_ = kEnd;
    return Scan_Error::End_Of_Input;
  }
  const Cut_Table& table = Table_Of(K);
  std::uint8_t state = kStart;
  std::size_t n = 0;
  std::uint16_t seen = 0;
  for (; c != kEnd_Of_Input; c = Next_Char()) {
    const Char_Class cls = Class_Of(static_cast<unsigned char>(c));
    const std::uint8_t next = table.next[state][static_cast<int>(cls)];
    if (next == kStop) break;
    if (n == Item_Max(K)) {
      look_ahead_ = c;
      return Scan_Error::Too_Long;
    }
    item_[n++] = static_cast<char>(c);
    seen |= Seen_Bit(cls);
    state = next;
  }
  look_ahead_ = c == kEnd_Of_Input ? kEnd : c;
  if (!table.complete[state]) return Scan_Error::Incomplete;
  return Value_Of(Item_Text{item_, item_ + n, K, seen}, value);
}

int Reader::Next_Raw() {
  if (source_.begin == source_.end) {
    const long n = source_.Refill();
    if (n < 0) throw errors::Device_Error();
    if (n == 0) return kEnd_Of_Input;
  }
  return *source_.begin++;
}

int Reader::Next_Char() {
  int c = Next_Raw();
  if (c != '\r') return c;
  do c = Next_Raw();
  while (c == '\r');
  return c == kEnd_Of_Input ? '\r' : c;  // a CR at the very end is an ordinary byte
}

}  // namespace textio
