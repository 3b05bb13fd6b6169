// The two short lexers of the one template against each other and against the automaton: the
// word lexer's documented takes and declines; wherever it takes an item, the byte lexer takes the
// same bytes with the same value and the cut of the automaton ends there; and the bytes that end a
// whole short decimal, as the grammar says them.
#include "rendezvous/textio/decimal_lexer.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "rendezvous/textio/item_automaton.h"
#include "rendezvous/textio/plain_decimal.h"
#include "rendezvous/textio/short_decimal.h"

namespace rendezvous::textio {
namespace {

// Blanks enough to give either lexer its margin behind any item.
const std::string kRoom(2 * kShort_Decimal_Margin, ' ');

struct Word_Case {
  std::string_view input;
  int want_end;  // bytes taken, or -1: declined
};

constexpr Word_Case kWord_Cases[] = {
    // taken: one digit, the point, up to 7 places, 1 or 2 exponent digits, then an ending byte
    {"-1.234567E+02 ", 13},
    {"3.\n", 2},
    {"1.5 ", 3},
    {"1.5e23 ", 6},
    {"-0.0000001E-2 ", 13},
    {"9.9999999 ", 9},
    {"1.5+", 3},  // a sign ends it
    {"1.5x", 3},  // so does a letter other than E and e
    // declined
    {"12.5 ", -1},        // two digits before the point
    {".5 ", -1},          // none
    {"3 ", -1},           // no point
    {"+1.5 ", -1},        // a '+' sign
    {"1.12345678 ", -1},  // eight places
    {"1.5_ ", -1},        // an underscore continues the item
    {"1.5.5 ", -1},       // so does a second point
    {"1.5E ", -1},        // a mark without digits
    {"1.5E123 ", -1},     // a third exponent digit
    {"1.5\r\n", -1},      // a CR: the reader looks past it
    {"1.5#", -1},         // a base continues the item
};

TEST(Word_Lexer, Takes_The_Plain_Form_And_Declines_The_Rest) {
  for (const Word_Case& c : kWord_Cases) {
    SCOPED_TRACE(testing::Message() << "input \"" << c.input << "\"");
    const std::string text = std::string(c.input) + kRoom;
    Short_Decimal d{};
    int guess = 0;
    const char* const end = Lex_Plain_Decimal(text.data(), d, guess);
    const int got = end == nullptr ? -1 : static_cast<int>(end - text.data());
    EXPECT_EQ(got, c.want_end);
  }
}

// Random texts over the bytes that matter: wherever the word lexer takes an item, whatever its
// guess, the byte lexer takes the same bytes as a whole short decimal, both values are the standard
// conversion's, and the automaton cuts exactly those bytes and stops in a complete state.
TEST(Word_Lexer, Agrees_With_The_Byte_Lexer_And_The_Automaton) {
  static constexpr char kAlphabet[] = "0123456789012345678901234567890123456789....--+eE_ x\r";
  std::mt19937_64 random(17);
  int taken = 0;
  for (int n = 0; n < 300000; ++n) {
    std::string s;
    if (random() % 4 != 0) {  // mostly the plain shape, with noise after it
      if (random() & 1) s += '-';
      s += static_cast<char>('0' + random() % 10);
      s += '.';
    }
    for (int i = static_cast<int>(random() % 14); i > 0; --i)
      s += kAlphabet[random() % (sizeof kAlphabet - 1)];
    const std::string text = s + kRoom;
    SCOPED_TRACE(testing::Message() << "input \"" << s << "\"");
    Short_Decimal word{};
    int guess = static_cast<int>(random() % 8);
    const char* const end = Lex_Plain_Decimal(text.data(), word, guess);
    if (end == nullptr) continue;
    ++taken;
    Short_Decimal bytes{};
    const Short_Lex lex = Lex_Short_Decimal(text.data(), bytes);
    ASSERT_TRUE(lex.whole) << "the byte lexer finds no whole item where the word lexer took one";
    ASSERT_EQ(lex.ptr, end) << "the lexers stop at different bytes";
    ASSERT_TRUE(Ends_Short_Decimal(static_cast<unsigned char>(*end)));
    // Each value, where its conversion answers (both may decline: a zero mantissa, a power out of
    // reach), is the standard conversion's of the same bytes.
    double want;
    ASSERT_EQ(std::from_chars(text.data(), end, want).ec, std::errc());
    const Short_Decimal* const lexed[] = {&word, &bytes};
    for (int k = 0; k < 2; ++k) {
      double got;
      if (!Short_Decimal_Value(*lexed[k], got)) continue;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
          << (k == 0 ? "word " : "bytes ") << got << ", want " << want;
    }
    std::uint16_t seen = 0;
    const Cut_Result cut = Cut_Item(kReal_Table, kReal_Item_Max, text.data(),
                                    text.data() + text.size(), kStart, 0, seen);
    EXPECT_EQ(cut.ptr, end) << "the automaton cuts a different item";
    EXPECT_EQ(cut.stop, Cut_Stop::Ended);
    EXPECT_TRUE(kReal_Table.complete[cut.state]);
  }
  EXPECT_GT(taken, 30000) << "the word lexer took too few of the plain items to compare";
}

// The bytes after a whole short decimal that end it, derived from the table, against the grammar's
// own list: a blank, a delimiter, a sign or a letter other than E and e; never a CR.
TEST(Short_Decimal_End, Is_What_The_Grammar_Says) {
  for (int c = 0; c < 256; ++c) {
    const bool continues = (c >= '0' && c <= '9') || c == '_' || c == '#' || c == ':' || c == '.' ||
                           c == 'E' || c == 'e' || c == '\r';
    EXPECT_EQ(Ends_Short_Decimal(static_cast<unsigned char>(c)), !continues) << "byte " << c;
  }
}

}  // namespace
}  // namespace rendezvous::textio
