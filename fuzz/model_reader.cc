/*
 * Reads free-format integers and reals from a byte string in two stages: it first cuts the longest
 * run of characters that can still form an item, then converts that text to a value. The
 * constructor turns the input into logical characters, Next delivers them one by one, and Get
 * feeds them to a Cutter until one is refused. That refused character stays in look_ahead_ and is
 * the first one the following Get examines, so the calls depend on each other's order. The
 * converters assume text the Cutter has found complete and index it without checking its shape
 * again.
 */
#include "fuzz/model_reader.h"

#include <cmath>
#include <cstdlib>

namespace textio_fuzz {
namespace {

// Both limits count the characters of the item itself, signs and underscores included; blanks
// skipped before it do not count.
constexpr std::size_t kInteger_Max = 256;
constexpr std::size_t kReal_Max = 512;
// Integer_Of tests against this bound after every multiplication, so the next step, at most times
// 16 plus 15, cannot overflow 64 bits.
constexpr std::uint64_t kMagnitude_Max = 4294967295u;

bool Is_Digit(int c) {
  return c >= '0' && c <= '9';
}
bool Is_Letter(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// Takes G to Z as well, so 16#G# is cut as one whole item and is refused only at conversion, where
// Digit_Of gives 99, not below any base.
bool Is_Based_Digit(int c) {
  return Is_Digit(c) || Is_Letter(c);
}
bool Is_Exp(int c) {
  return c == 'E' || c == 'e';
}
bool Is_Sign(int c) {
  return c == '+' || c == '-';
}
// CR is not skipped: the one that can remain at the end of the input stops an item like any other
// foreign character.
bool Is_Skipped(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f';
}

// 0..15 for 0-9, A-F, a-f; 99 for every other letter.
unsigned Digit_Of(char c) {
  if (Is_Digit(c)) return unsigned(c - '0');
  if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
  return 99;
}

// Where the item stands after the characters taken so far.
enum class Cut : std::uint8_t {
  Start,
  Sign,
  Numeral,           // digits (complete)
  Numeral_Under,     // an underscore after a digit
  Point,             // the decimal point (complete)
  Fraction,          // digits after the point (complete)
  Fraction_Under,    // an underscore after a fraction digit (complete)
  Based_Open,        // just after # or :
  Based_Digits,      // based digits, no point yet
  Based_Under,       // an underscore in them
  Based_Point,       // the point of a based real
  Based_Fraction,    // based digits after that point
  Based_Frac_Under,  // an underscore in them
  Closed,            // the based part closed (complete)
  Exp_Mark,          // E or e
  Exp_Sign,
  Exp_Digits,  // (complete)
  Exp_Under,
};

// Copying a Cutter copies the whole state of the cut, which lets Get try a character on a copy and
// keep the original when the item is already full.
struct Cutter {
  bool real;
  Cut at = Cut::Start;
  // The character that opened the based part; the same one must close it, so 16#FF: does not
  // close.
  char opener = 0;

  // A trailing underscore is complete only after a fraction digit: 1.5_ may end there, while 1_
  // and 1E5_ may not.
  bool Complete() const {
    switch (at) {
      case Cut::Numeral:
      case Cut::Closed:
      case Cut::Exp_Digits:
        return true;
      case Cut::Point:
      case Cut::Fraction:
      case Cut::Fraction_Under:
        return real;
      default:
        return false;
    }
  }

  // Moves on by c and returns true when c can continue the item; otherwise changes nothing.
  bool Take(int c) {
    const Cut next = Next(c);
    // Next answers with the current state both for a refused character and for one that continues
    // a run, such as a second digit in Numeral; Loops tells the two apart.
    if (next == at && !Loops(c)) return false;
    at = next;
    return true;
  }

 private:
  // States that stay where they are on a character that continues them.
  bool Loops(int c) const {
    switch (at) {
      case Cut::Numeral:
      case Cut::Fraction:
      case Cut::Exp_Digits:
        return Is_Digit(c);
      case Cut::Based_Digits:
      case Cut::Based_Fraction:
        return Is_Based_Digit(c);
      default:
        return false;
    }
  }

  // The state after c, or `at` itself when c cannot continue the item (see Loops).
  Cut Next(int c) {
    // In an integer item a point is never accepted, so 12.5 is cut as 12 with the point left as
    // look-ahead.
    const bool point = real && c == '.';
    switch (at) {
      case Cut::Start:
        if (Is_Digit(c)) return Cut::Numeral;
        if (Is_Sign(c)) return Cut::Sign;
        if (point) return Cut::Point;
        break;
      case Cut::Sign:
        if (Is_Digit(c)) return Cut::Numeral;
        if (point) return Cut::Point;
        break;
      case Cut::Numeral:
        if (Is_Digit(c)) return Cut::Numeral;
        if (c == '_') return Cut::Numeral_Under;
        if (c == '#' || c == ':') {
          // The only change Next itself makes. It goes with a move to another state, so a refused
          // character still leaves the Cutter untouched.
          opener = char(c);
          return Cut::Based_Open;
        }
        if (Is_Exp(c)) return Cut::Exp_Mark;
        if (point) return Cut::Point;
        break;
      case Cut::Numeral_Under:
        if (Is_Digit(c)) return Cut::Numeral;
        break;
      case Cut::Point:
        if (Is_Digit(c)) return Cut::Fraction;
        if (Is_Exp(c)) return Cut::Exp_Mark;
        break;
      case Cut::Fraction:
        if (Is_Digit(c)) return Cut::Fraction;
        if (c == '_') return Cut::Fraction_Under;
        if (Is_Exp(c)) return Cut::Exp_Mark;
        break;
      case Cut::Fraction_Under:
        if (Is_Digit(c)) return Cut::Fraction;
        if (Is_Exp(c)) return Cut::Exp_Mark;
        break;
      case Cut::Based_Open:
        if (Is_Based_Digit(c)) return Cut::Based_Digits;
        // A based real may begin with its point only after #, not after a colon.
        if (point && opener == '#') return Cut::Based_Point;
        break;
      case Cut::Based_Digits:
        if (Is_Based_Digit(c)) return Cut::Based_Digits;
        if (c == '_') return Cut::Based_Under;
        if (point) return Cut::Based_Point;
        // Without a point only an integer can close here. A real 16#FF# stops before the second #
        // and is incomplete.
        if (c == opener && !real) return Cut::Closed;
        break;
      case Cut::Based_Under:
        if (Is_Based_Digit(c)) return Cut::Based_Digits;
        break;
      case Cut::Based_Point:
        if (Is_Based_Digit(c)) return Cut::Based_Fraction;
        // No digit is needed on either side of the point: 16#.# closes and converts to zero.
        if (c == opener) return Cut::Closed;
        break;
      case Cut::Based_Fraction:
        if (Is_Based_Digit(c)) return Cut::Based_Fraction;
        if (c == '_') return Cut::Based_Frac_Under;
        if (c == opener) return Cut::Closed;
        break;
      case Cut::Based_Frac_Under:
        if (Is_Based_Digit(c)) return Cut::Based_Fraction;
        break;
      case Cut::Closed:
        if (Is_Exp(c)) return Cut::Exp_Mark;
        break;
      case Cut::Exp_Mark:
        if (Is_Sign(c)) return Cut::Exp_Sign;
        if (Is_Digit(c)) return Cut::Exp_Digits;
        break;
      case Cut::Exp_Sign:
        if (Is_Digit(c)) return Cut::Exp_Digits;
        break;
      case Cut::Exp_Digits:
        if (Is_Digit(c)) return Cut::Exp_Digits;
        if (c == '_') return Cut::Exp_Under;
        break;
      case Cut::Exp_Under:
        if (Is_Digit(c)) return Cut::Exp_Digits;
        break;
    }
    return at;
  }
};

// A signed decimal exponent at item[i..] (underscores skipped), saturated far beyond any range.
long Exponent_At(const std::string& item, std::size_t i) {
  bool negative = false;
  if (i < item.size() && Is_Sign(item[i])) negative = item[i++] == '-';
  long e = 0;
  // Clamping at each step keeps e at or below 1000009 before the clamp, so long exponents cannot
  // overflow. Characters other than digits are passed over.
  for (; i < item.size(); ++i)
    if (Is_Digit(item[i])) e = std::min(e * 10 + (item[i] - '0'), 100000L);
  return negative ? -e : e;
}

// strtod of a text that C's grammar takes; Data_Error when the result is infinite.
Kind_Enum Strtod(const std::string& text, double& value) {
  // No end pointer is taken, so the caller must pass text that strtod reads to its end. A result
  // too small for a double is still a value; only infinity is refused.
  const double v = std::strtod(text.c_str(), nullptr);
  if (std::isinf(v)) return Kind_Enum::Data_Error;
  value = v;
  return Kind_Enum::Value;
}

// The hexadecimal text of a number in base 2^bits: `digits` (no underscores) with its point, times
// base^exponent.
std::string Hex_Text(bool negative, const std::string& digits, unsigned bits, long exponent) {
  std::string whole, fraction;  // as binary digits
  bool after_point = false;
  // Each digit becomes its bits, highest first. The whole part is then padded in front and the
  // fraction behind, so that groups of four line up at the point without changing the value. For
  // 8#1.4#, 001 and 100 become 0001 and 1000, giving 0x1.8p0, which is 1.5.
  for (char c : digits) {
    if (c == '.') {
      after_point = true;
      continue;
    }
    const unsigned d = Digit_Of(c);
    for (int b = int(bits) - 1; b >= 0; --b)
      (after_point ? fraction : whole) += char('0' + ((d >> b) & 1));
  }
  while (whole.size() % 4) whole.insert(whole.begin(), '0');
  while (fraction.size() % 4) fraction += '0';
  auto hex = [](const std::string& bin) {
    std::string out;
    for (std::size_t i = 0; i < bin.size(); i += 4)
      out += "0123456789abcdef"[(bin[i] - '0') * 8 + (bin[i + 1] - '0') * 4 +
                                (bin[i + 2] - '0') * 2 + (bin[i + 3] - '0')];
    return out;
  };
  std::string text = negative ? "-0x" : "0x";
  text += whole.empty() ? "0" : hex(whole);
  // The p exponent counts powers of two, so the item's exponent is multiplied by the bits per
  // digit: 16#1.0#E2 ends in p8, which is 256.
  text += "." + hex(fraction) + "p" + std::to_string(exponent * long(bits));
  return text;
}

// Expects i at the first digit of the base, past any sign, and relies on the closing character
// being there to end the digit loop.
Kind_Enum Based_Real(const std::string& item, std::size_t i, bool negative, double& value,
                     bool& exact) {
  unsigned base = 0;
  // Clamped at 99, so a long base cannot wrap round into the range 2 to 16.
  for (; item[i] != '#' && item[i] != ':'; ++i)
    if (Is_Digit(item[i])) base = std::min(base * 10 + unsigned(item[i] - '0'), 99u);
  if (base < 2 || base > 16) return Kind_Enum::Data_Error;
  const char opener = item[i++];
  std::string digits;
  bool nonzero = false;
  long fraction_digits = 0;
  bool after_point = false;
  for (; item[i] != opener; ++i) {
    if (item[i] == '_') continue;
    digits += item[i];
    if (item[i] == '.') {
      after_point = true;
      continue;
    }
    const unsigned d = Digit_Of(item[i]);
    if (d >= base) return Kind_Enum::Data_Error;
    nonzero = nonzero || d != 0;
    if (after_point) ++fraction_digits;
  }
  // Here i stands on the closing character; an exponent letter, if there is one, follows it, and
  // its sign or first digit is at i + 2.
  const long exponent = i + 1 < item.size() ? Exponent_At(item, i + 2) : 0;
  // Zero is settled before any scaling: in the default branch a large exponent can make the scale
  // infinite, and zero times infinity is not a number.
  if (!nonzero) {
    value = negative ? -0.0 : 0.0;
    return Kind_Enum::Value;
  }
  switch (base) {
    case 2:
    case 4:
    case 8:
    case 16: {
      const unsigned bits = base == 2 ? 1 : base == 4 ? 2 : base == 8 ? 3 : 4;
      return Strtod(Hex_Text(negative, digits, bits, exponent), value);
    }
    case 10:
      return Strtod((negative ? "-" : "") + digits + "E" + std::to_string(exponent), value);
    default: {
      // Only an approximation: the mantissa as a long double, scaled by a power.
      exact = false;
      // The point is ignored while m is built and made good in the scale: 3#1.2# gives m = 5 with
      // one fraction digit, so 5 times 3 to the power -1, about 1.667.
      long double m = 0;
      for (char c : digits)
        if (c != '.') m = m * base + Digit_Of(c);
      const long double scale =
          std::pow((long double)base, (long double)(exponent - fraction_digits));
      const long double r = m * scale;
      // Tested while r is still a long double, before it is narrowed to double.
      if (std::isinf(r) || r > 1.7976931348623157e308L) return Kind_Enum::Data_Error;
      value = negative ? -double(r) : double(r);
      return Kind_Enum::Value;
    }
  }
}

}  // namespace

const char* Kind_Name(Kind_Enum kind) {
  switch (kind) {
    case Kind_Enum::Value:
      return "a value";
    case Kind_Enum::Data_Error:
      return "DATA_ERROR";
    case Kind_Enum::End_Error:
      return "END_ERROR";
  }
  return "?";
}

// Needs a complete integer item. On Data_Error value is left as it was.
Kind_Enum Integer_Of(const std::string& item, std::int32_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (Is_Sign(item[i])) negative = item[i++] == '-';
  std::uint64_t magnitude = 0;
  for (; i < item.size() && (Is_Digit(item[i]) || item[i] == '_'); ++i) {
    if (item[i] == '_') continue;
    magnitude = magnitude * 10 + unsigned(item[i] - '0');
    if (magnitude > kMagnitude_Max) return Kind_Enum::Data_Error;
  }
  std::uint64_t base = 10;
  if (i < item.size() && (item[i] == '#' || item[i] == ':')) {
    const char closer = item[i++];
    // The number read so far was the base; from here magnitude starts again for the based digits.
    if (magnitude < 2 || magnitude > 16) return Kind_Enum::Data_Error;
    base = magnitude;
    magnitude = 0;
    for (; item[i] != closer; ++i) {
      if (item[i] == '_') continue;
      const unsigned d = Digit_Of(item[i]);
      if (d >= base) return Kind_Enum::Data_Error;
      magnitude = magnitude * base + d;
      if (magnitude > kMagnitude_Max) return Kind_Enum::Data_Error;
    }
    ++i;
  }
  if (i < item.size()) {  // the exponent
    ++i;
    // Any minus sign is refused, even in 1E-0.
    if (item[i] == '-') return Kind_Enum::Data_Error;
    // Multiplies one step at a time: 2#101#E3 goes 5, 10, 20, 40. The bound ends a nonzero
    // magnitude within 32 steps, and zero skips the loop, so a huge exponent costs little.
    for (long e = Exponent_At(item, i); e > 0 && magnitude != 0; --e) {
      magnitude *= base;
      if (magnitude > kMagnitude_Max) return Kind_Enum::Data_Error;
    }
  }
  // The negative side reaches one further, so -2147483648 is a value and 2147483648 is not; the
  // negation below is done in 64 bits for that case.
  if (magnitude > (negative ? 2147483648u : 2147483647u)) return Kind_Enum::Data_Error;
  value = std::int32_t(negative ? -std::int64_t(magnitude) : std::int64_t(magnitude));
  return Kind_Enum::Value;
}

Kind_Enum Real_Of(const std::string& item, double& value, bool& exact) {
  exact = true;
  std::size_t i = 0;
  bool negative = false;
  if (Is_Sign(item[i])) negative = item[i++] == '-';
  if (item.find_first_of("#:") != std::string::npos)
    return Based_Real(item, i, negative, value, exact);
  std::string text = negative ? "-" : "";
  bool digit = false, in_exponent = false;
  for (; i < item.size(); ++i) {
    // strtod would stop at an underscore, so they are left out of the text.
    if (item[i] == '_') continue;
    in_exponent = in_exponent || Is_Exp(item[i]);
    // Only digits before the exponent count, so .E5 is still treated as having none.
    digit = digit || (!in_exponent && Is_Digit(item[i]));
    text += item[i];
  }
  if (!digit) {  // ".", "-.", ".E5": a zero with the item's sign
    value = negative ? -0.0 : 0.0;
    return Kind_Enum::Value;
  }
  return Strtod(text, value);
}

Model_Reader::Model_Reader(std::string_view input) : raw_size_(input.size()) {
  // raw_end includes the CRs dropped before a character: 1, CR, CR, 2 gives two characters with
  // raw_end 1 and 4.
  for (std::size_t i = 0; i < input.size();) {
    std::size_t j = i;
    while (j < input.size() && input[j] == '\r') ++j;
    if (j == input.size()) {  // a run of CRs at the very end: one ordinary CR
      chars_.push_back({'\r', input.size()});
      break;
    }
    // Kept unsigned, so bytes from 128 up stay positive and cannot be mistaken for kEof or a
    // negative look-ahead value.
    chars_.push_back({static_cast<unsigned char>(input[j]), j + 1});
    i = j + 1;
  }
}

int Model_Reader::Next() {
  if (next_ == chars_.size()) {
    bytes_read_ = raw_size_;
    return kEof;
  }
  bytes_read_ = chars_[next_].raw_end;
  return chars_[next_++].c;
}

// Copies the reader's state as it stands, so Get must set look_ahead_ first. bytes_read includes
// the look-ahead character: after 12 is read from "12 3" it is 3.
Outcome Model_Reader::Finish(Kind_Enum kind) const {
  Outcome o;
  o.kind = kind;
  o.bytes_read = bytes_read_;
  o.look_ahead = look_ahead_;
  return o;
}

Outcome Model_Reader::Get(bool real) {
  // Once the end has been reached, every later call stops here.
  if (look_ahead_ == kEnd_Look_Ahead) return Finish(Kind_Enum::End_Error);
  int c = look_ahead_ >= 0 ? look_ahead_ : Next();
  while (c != kEof && Is_Skipped(c)) c = Next();
  if (c == kEof) {
    look_ahead_ = kEnd_Look_Ahead;
    return Finish(Kind_Enum::End_Error);
  }
  Cutter cutter{real};
  std::string item;
  const std::size_t max = real ? kReal_Max : kInteger_Max;
  for (; c != kEof; c = Next()) {
    Cutter probe = cutter;
    if (!probe.Take(c)) break;
    // Checked only after Take accepts c, so an item of exactly max characters is still converted.
    // With 300 digits in an integer Get, 256 are used up and the 257th starts the next call.
    if (item.size() == max) {  // c would continue an item that is already full
      look_ahead_ = c;
      return Finish(Kind_Enum::Data_Error);
    }
    cutter = probe;
    item += char(c);
  }
  look_ahead_ = c == kEof ? kEnd_Look_Ahead : c;
  // Also catches an empty item. A character that cannot start one stays as look-ahead, so
  // repeating the same kind of Get fails on it again without reading on.
  if (!cutter.Complete()) return Finish(Kind_Enum::Data_Error);
  Outcome o = Finish(Kind_Enum::Value);
  o.kind = real ? Real_Of(item, o.real, o.exact) : Integer_Of(item, o.integer);
  return o;
}

}  // namespace textio_fuzz
