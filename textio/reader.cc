#include "rendezvous/textio/reader.h"

#include <cstring>

#include "rendezvous/errors/errors.h"
#include "rendezvous/textio/real_value.h"

namespace rendezvous::textio {
namespace {

// Publishes the bytes taken when a Get ends, however it ends (a refused read throws mid-item).
struct Publish_At_End {
  Input_Source& source;
  ~Publish_At_End() { source.Publish(); }
};

// The classes among [first, last), for an Item_Text.
std::uint16_t Classes_Of(const char* first, const char* last) {
  std::uint16_t seen = 0;
  for (const char* p = first; p != last; ++p)
    seen |= Seen_Bit(Class_Of(static_cast<unsigned char>(*p)));
  return seen;
}

Scan_Result Scan_Item(const char* first, const char* from, const char* last, Range_End end,
                      Cut_Progress& progress, std::int32_t& value) {
  return Scan_Integer_Item(first, from, last, end, progress, value);
}
Scan_Result Scan_Item(const char* first, const char* from, const char* last, Range_End end,
                      Cut_Progress& progress, double& value) {
  return Scan_Real_Item(first, from, last, end, progress, value);
}

}  // namespace

void Reader::Get(std::int32_t& item) {
  Get_Item<Item_Kind::Integer>(item);
}

template <typename T>
void Reader::Deliver(Scan_Error error, const T& value, T& item) {
  // Published before a throw (Publish_At_End publishes a success): when no handler takes the
  // error, nothing is unwound, and the report's release of standard input must still see what
  // this Get took.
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

template <Item_Kind K, typename T>
void Reader::Get_Item(T& item) {
  if (look_ahead_ == kEnd) throw errors::End_Error();
  Publish_At_End publish{source_};
  T value{};
  Scan_Error error;
  Cut_Progress progress;
  std::size_t taken = 0;
  if (!(fast_ && Fast<K>(value, error, progress, taken))) error = Slow<K>(value, progress, taken);
  Deliver(error, value, item);
}

// The item [first, from) has been taken by the inline step, with the look-ahead consumed and the
// window's begin at `first`: the window step goes on from `from`, and the byte step after it.
template <Item_Kind K, typename T>
void Reader::Get_Item_From(const char* first, const char* from, Cut_Progress progress, T& item) {
  Publish_At_End publish{source_};
  T value{};
  Scan_Error error;
  std::size_t taken = 0;
  if (!Window<K>(first, from, progress, value, error, taken))
    error = Slow<K>(value, progress, taken);
  Deliver(error, value, item);
}

// A whole short decimal, cut before `stop`, that one exact operation does not convert: the
// product, else the general conversion of its text.
void Reader::Finish_Short(const char* stop, Short_Decimal d, double& item) {
  if (Decimal_Product_Value(d.mantissa, d.power, d.negative, item)) return Take(stop);
  const char* const f = reinterpret_cast<const char*>(source_.begin);
  double v;
  const Scan_Error error = Real_Value(Item_Text{f, stop, Item_Kind::Real, Classes_Of(f, stop)}, v);
  Take(stop);
  if (error != Scan_Error::None) throw errors::Data_Error();
  item = v;
}

// Any other item that the inline step has lexed: handed on as far as the lexer took it.
void Reader::Hand_On_Real(Short_Lex lex, double& item) {
  const char* const f = reinterpret_cast<const char*>(source_.begin);
  if (lex.ptr == f) return Get_Item<Item_Kind::Real>(item);  // nothing taken: a CR, '+', ...
  Get_Item_From<Item_Kind::Real>(f, lex.ptr,
                                 Cut_Progress{Lex_State(f, lex), Classes_Of(f, lex.ptr)}, item);
}

// Skips over the window and runs the window step from the item's first byte. False when the
// byte step must go on: the look-ahead is no byte to skip, or the window ends first (the bytes
// skipped are consumed either way), or the window step handed the item on (`progress` and
// `taken` say how far it got).
template <Item_Kind K, typename T>
bool Reader::Fast(T& value, Scan_Error& error, Cut_Progress& progress, std::size_t& taken) {
  if (!Resumable()) return false;
  const unsigned char* p = source_.begin;
  const unsigned char* const end = source_.end;
  for (;;) {  // skip; a CR run counts as the byte after it
    p = Skip_Plain(p, end);
    if (p == end || *p != '\r') break;
    const unsigned char* const q = Past_Crs(p, end);
    if (q == end) break;  // the byte step tells a CR that ends the input
    if (!Is_Skipped(*q)) {
      p = q;
      break;
    }
    p = q + 1;
  }
  source_.begin = p;
  look_ahead_ = kNone;
  if (p == end || *p == '\r') return false;
  const char* const first = reinterpret_cast<const char*>(p);
  return Window<K>(first, first, progress, value, error, taken);
}

// The window step for the item [first, from) taken with `progress`, the window's begin at
// `first`. On a hand-over (false), the `taken` characters of the cut so far are in item_, the
// window's begin is where the cut stopped and `progress` is its state.
template <Item_Kind K, typename T>
bool Reader::Window(const char* first, const char* from, Cut_Progress& progress, T& value,
                    Scan_Error& error, std::size_t& taken) {
  const char* const last = reinterpret_cast<const char*>(source_.end);
  const Scan_Result r = Scan_Item(first, from, last, Range_End::Window, progress, value);
  if (r.error == Scan_Error::Undecided) {
    taken = static_cast<std::size_t>(r.ptr - first);
    std::memcpy(item_, first, taken);
    source_.begin = reinterpret_cast<const unsigned char*>(r.ptr);
    return false;
  }
  Take(r.ptr);
  error = r.error;
  return true;
}

// The byte source of the byte step's cut: the bytes of Next_Char, each one taken into item_.
struct Reader::Next_Char_Bytes {
  Reader& reader;
  int c;          // the next byte, or kEnd_Of_Input
  std::size_t n;  // the characters of the item in item_
  int Peek() const { return c; }
  void Take() {
    reader.item_[n++] = static_cast<char>(c);
    c = reader.Next_Char();
  }
};

// The byte step: a whole item, or (taken > 0 or a state other than kStart) the rest of an item
// whose first `taken` characters are in item_, with the look-ahead nothing.
template <Item_Kind K, typename T>
Scan_Error Reader::Slow(T& value, Cut_Progress progress, std::size_t taken) {
  int c;
  if (taken == 0 && progress.state == kStart) {
    c = look_ahead_ >= 0 ? look_ahead_ : Next_Char();
    look_ahead_ = kNone;
    while (c >= 0 && Is_Skipped(static_cast<unsigned char>(c))) c = Next_Char();
    if (c == kEnd_Of_Input) {
      look_ahead_ = kEnd;
      return Scan_Error::End_Of_Input;
    }
  } else {
    c = Next_Char();
  }
  Next_Char_Bytes in{*this, c, taken};
  std::uint8_t state = progress.state;
  std::uint16_t seen = progress.seen;
  const Cut_Stop stop = Cut(Table_Of(K), Item_Max(K) - taken, in, state, seen);
  look_ahead_ = in.c == kEnd_Of_Input ? kEnd : in.c;
  if (stop == Cut_Stop::Too_Long) return Scan_Error::Too_Long;
  const std::size_t n = in.n;
  // The cut is over: the core, given the item alone as the whole range, only checks that it is
  // complete and converts it.
  Cut_Progress done{state, seen};
  return Scan_Item(item_, item_ + n, item_ + n, Range_End::Input, done, value).error;
}

// The general Get of a real, behind the inline step (reader.h).
template void Reader::Get_Item<Item_Kind::Real, double>(double& item);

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

}  // namespace rendezvous::textio
