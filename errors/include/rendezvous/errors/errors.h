// The system's named error kinds, as C++ exceptions.
//
// Every failure of the system is one of the kinds below. Each kind is a class of its own
// (`Constraint_Error`, `Data_Error`, ...) so that a handler can take one kind and let the others
// pass; all derive from `rendezvous::errors::Error`, which carries the kind, an optional message
// and an optional reason code, and gives the full upper-case name that the unhandled-error report
// prints.
//
// An occurrence is a small value: it owns no heap storage (the message lives inline, cut to the
// 200 characters the report shows), so it can be copied without allocating, stored in a call
// record and raised again in another task with `Raise()`, which throws a copy of the occurrence as
// the class of its kind. That is how an error leaving an accept body reaches both the caller and
// the acceptor.
//
// Usage:
//   throw rendezvous::errors::Data_Error();                  // no message
//   throw rendezvous::errors::Constraint_Error("index 0");   // with a message
//   catch (const rendezvous::errors::Error& e) { saved = e; } ... saved.Raise();
//
// Memory ordering: none; an occurrence is plain data, handed between threads only under the
// synchronisation of the rendezvous that carries it.
#ifndef RENDEZVOUS_ERRORS_ERRORS_H_
#define RENDEZVOUS_ERRORS_ERRORS_H_

#include "rendezvous/errors/export.h"

#include <cstdint>
#include <exception>
#include <string_view>

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::errors {

enum class Error_Kind : std::uint8_t {
  Constraint_Error,  // a range, index or arithmetic check failed
  Program_Error,     // a selective accept with nothing open, early activation, finalisation error
  Storage_Error,     // no memory or thread for a new object or task
  Tasking_Error,     // a call on a task that has completed or gone; a failed activation
  Data_Error,        // malformed or out-of-range input item
  End_Error,         // input exhausted
  Status_Error,      // operation on a file that is not open
  Mode_Error,        // operation against a file's direction
  Use_Error,         // the operating system refused a use of a file
  Device_Error,      // the operating system reported a device failure
};

// Reason codes an error may be raised with; the report prints the reason's text when the error
// carries no message.
enum class Reason_Enum : std::uint8_t {
  None,
  Access_Before_Elaboration,
  Access_Error,
  Collection_Full,
  Division_By_Zero,
  Fatal_Stack_Overflow,
  Internal_Error,
  No_Floating_Point_Unit,
  Overflow,
  Range,
  Stack_Overflow,
  Syntax,
  Error_In_Finalisation,
};

// The full upper-case name of a kind: the bare name for the predefined kinds
// ("CONSTRAINT_ERROR"), a dotted unit prefix for the input-output kinds
// ("TEXTIO.IO_ERRORS.DATA_ERROR").
const char* Full_Name(Error_Kind kind) noexcept;

// The report's text for a reason code; "" for `Reason_Enum::None`.
const char* Reason_Text(Reason_Enum reason) noexcept;

class Error : public std::exception {
 public:
  static constexpr std::size_t kMax_Message = 200;

  // `message` is cut to kMax_Message bytes; an empty message means "no message".
  explicit Error(Error_Kind kind, std::string_view message = {},
                 Reason_Enum reason = Reason_Enum::None) noexcept;

  Error_Kind Kind() const noexcept { return kind_; }
  const char* Full_Name() const noexcept { return errors::Full_Name(kind_); }
  bool Has_Message() const noexcept { return length_ != 0; }
  std::string_view Message() const noexcept { return {message_, length_}; }
  Reason_Enum Reason() const noexcept { return reason_; }

  // The message when there is one, else the full name.
  const char* what() const noexcept override;

  // Throws a copy of this occurrence as the class of its kind.
  [[noreturn]] void Raise() const;

 private:
  Error_Kind kind_;
  Reason_Enum reason_;
  std::uint8_t length_;
  char message_[kMax_Message + 1];  // NUL-terminated, length_ bytes used
};

template <Error_Kind K>
class Error_Of : public Error {
 public:
  static constexpr Error_Kind kKind = K;
  explicit Error_Of(std::string_view message = {}, Reason_Enum reason = Reason_Enum::None) noexcept
      : Error(K, message, reason) {}
};

using Constraint_Error = Error_Of<Error_Kind::Constraint_Error>;
using Program_Error = Error_Of<Error_Kind::Program_Error>;
using Storage_Error = Error_Of<Error_Kind::Storage_Error>;
using Tasking_Error = Error_Of<Error_Kind::Tasking_Error>;
using Data_Error = Error_Of<Error_Kind::Data_Error>;
using End_Error = Error_Of<Error_Kind::End_Error>;
using Status_Error = Error_Of<Error_Kind::Status_Error>;
using Mode_Error = Error_Of<Error_Kind::Mode_Error>;
using Use_Error = Error_Of<Error_Kind::Use_Error>;
using Device_Error = Error_Of<Error_Kind::Device_Error>;

// The occurrence of the exception being handled, as an `Error`: an `Error` as it is, a
// `std::bad_alloc` as STORAGE_ERROR, any other exception as PROGRAM_ERROR with its what() as the
// message. Call only inside a handler.
Error Current_Error() noexcept;

}  // namespace rendezvous::errors

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_ERRORS_ERRORS_H_
