// A second, deliberately plain reading of free-format integers and reals, written from the reading
// rules alone, for the fuzzers to hold the console layer's reader against.
//
// Offers:
//   Outcome        what one Get did: a value, DATA_ERROR or END_ERROR, and the reader's state after
//                  it (bytes read so far, look-ahead), in the terms of
//                  rendezvous::textio::Input_File;
//   Model_Reader   Get_Integer / Get_Real over a byte string that is the whole input.
//
// The model shares no code with textio: it translates CRs up front (a run of CRs stands for the
// byte after it; a run at the very end is one CR), walks its own item automaton one character at
// a time, and converts with its own integer arithmetic and, for reals, with the C library's
// correctly rounded strtod (decimal items through their decimal text, bases 2, 4, 8 and 16 through
// an exact hexadecimal text). For bases 3, 5, 6, 7 and 9 to 15 the last bit of a real is not fixed
// by the rules, so the model gives only an approximation there (Outcome::exact is false) and the
// caller compares within a tolerance.
//
// Cost: linear in the input; allocates (it is a test model, not a hot path).
// Threads: an object is used by one thread at a time.
#ifndef FUZZ_MODEL_READER_H_
#define FUZZ_MODEL_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace textio_fuzz {

enum class Kind_Enum : std::uint8_t { Value, Data_Error, End_Error };

// The look-ahead values of rendezvous::textio::Input_File::Look_Ahead.
inline constexpr int kNo_Look_Ahead = -1;
inline constexpr int kEnd_Look_Ahead = -2;

struct Outcome {
  Kind_Enum kind = Kind_Enum::Value;
  std::int32_t integer = 0;  // the value of an integer Get
  double real = 0;           // the value of a real Get
  bool exact = true;         // false: `real` is an approximation (see above)
  std::uint64_t bytes_read = 0;
  int look_ahead = kNo_Look_Ahead;
};

const char* Kind_Name(Kind_Enum kind);

class Model_Reader {
 public:
  explicit Model_Reader(std::string_view input);

  Outcome Get_Integer() { return Get(false); }
  Outcome Get_Real() { return Get(true); }

 private:
  static constexpr int kEof = -1;

  struct Logical_Char {
    unsigned char c;
    std::uint64_t raw_end;  // input bytes read once this character has been delivered
  };

  Outcome Get(bool real);
  int Next();  // the next logical character, or kEof
  Outcome Finish(Kind_Enum kind) const;

  std::vector<Logical_Char> chars_;
  std::uint64_t raw_size_;
  std::size_t next_ = 0;          // index of the next logical character to deliver
  std::uint64_t bytes_read_ = 0;  // input bytes delivered so far
  int look_ahead_ = kNo_Look_Ahead;
};

// The values alone, over the text of one complete item (exposed for the kvoren model).
Kind_Enum Integer_Of(const std::string& item, std::int32_t& value);
Kind_Enum Real_Of(const std::string& item, double& value, bool& exact);

}  // namespace textio_fuzz

#endif  // FUZZ_MODEL_READER_H_
