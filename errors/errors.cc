/*
 * Turns error kinds and reasons into text, and lets an error travel as a plain value between a
 * handler and a later throw. Current_Error sorts the exception being handled into an Error value;
 * Raise goes the other way and picks the class to throw from the stored kind. The two switches
 * over kinds must agree with the enumeration, since the kind is all that is left of the class once
 * the value is copied.
 */
#include "rendezvous/errors/errors.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace rendezvous::errors {

const char* Full_Name(Error_Kind kind) noexcept {
  switch (kind) {
    case Error_Kind::Constraint_Error:
      return "CONSTRAINT_ERROR";
    case Error_Kind::Program_Error:
      return "PROGRAM_ERROR";
    case Error_Kind::Storage_Error:
      return "STORAGE_ERROR";
    case Error_Kind::Tasking_Error:
      return "TASKING_ERROR";
    case Error_Kind::Data_Error:
      return "TEXTIO.IO_ERRORS.DATA_ERROR";
    case Error_Kind::End_Error:
      return "TEXTIO.IO_ERRORS.END_ERROR";
    case Error_Kind::Status_Error:
      return "TEXTIO.IO_ERRORS.STATUS_ERROR";
    case Error_Kind::Mode_Error:
      return "TEXTIO.IO_ERRORS.MODE_ERROR";
    case Error_Kind::Use_Error:
      return "TEXTIO.IO_ERRORS.USE_ERROR";
    case Error_Kind::Device_Error:
      return "TEXTIO.IO_ERRORS.DEVICE_ERROR";
  }
  // Reached only by a value outside the enumeration. With no default label, a compiler that checks
  // switches can report a newly added kind.
  return "?";
}

const char* Reason_Text(Reason_Enum reason) noexcept {
  switch (reason) {
    case Reason_Enum::None:
      return "";
    case Reason_Enum::Access_Before_Elaboration:
      return "access before elaboration violation";
    case Reason_Enum::Access_Error:
      return "access error";
    case Reason_Enum::Collection_Full:
      return "collection full";
    case Reason_Enum::Division_By_Zero:
      return "divide by zero";
    case Reason_Enum::Fatal_Stack_Overflow:
      return "fatal stack overflow";
    case Reason_Enum::Internal_Error:
      return "internal system error";
    case Reason_Enum::No_Floating_Point_Unit:
      return "coprocessor not present";
    case Reason_Enum::Overflow:
      return "numeric overflow";
    case Reason_Enum::Range:
      return "range error";
    case Reason_Enum::Stack_Overflow:
      return "stack overflow";
    case Reason_Enum::Syntax:
      return "syntax error";
    case Reason_Enum::Error_In_Finalisation:
      return "unhandled exception in finalization subprogram";
  }
  return "";
}

// Cuts the message to at most 200 bytes, so the length fits in its 8-bit field: 300 characters
// store length_ 200.
Error::Error(Error_Kind kind, std::string_view message, Reason_Enum reason) noexcept
    : kind_(kind),
      reason_(reason),
      length_(static_cast<std::uint8_t>(std::min(message.size(), kMax_Message))) {
  if (length_ != 0) std::memcpy(message_, message.data(), length_);  // data() may be null
  // The array has one byte more than kMax_Message, so a full 200-byte message still has room for
  // its terminator at index 200.
  message_[length_] = '\0';
}

const char* Error::what() const noexcept {
  return length_ != 0 ? message_ : Full_Name();
}

// A plain throw of *this would throw the base class Error, and a handler for Data_Error, say,
// would miss it. Each case therefore builds the derived class anew from the message and reason.
void Error::Raise() const {
  switch (kind_) {
    case Error_Kind::Constraint_Error:
      throw Constraint_Error(Message(), reason_);
    case Error_Kind::Program_Error:
      throw Program_Error(Message(), reason_);
    case Error_Kind::Storage_Error:
      throw Storage_Error(Message(), reason_);
    case Error_Kind::Tasking_Error:
      throw Tasking_Error(Message(), reason_);
    case Error_Kind::Data_Error:
      throw Data_Error(Message(), reason_);
    case Error_Kind::End_Error:
      throw End_Error(Message(), reason_);
    case Error_Kind::Status_Error:
      throw Status_Error(Message(), reason_);
    case Error_Kind::Mode_Error:
      throw Mode_Error(Message(), reason_);
    case Error_Kind::Use_Error:
      throw Use_Error(Message(), reason_);
    case Error_Kind::Device_Error:
      throw Device_Error(Message(), reason_);
  }
  // Taken only when kind_ matches no enumerator; a [[noreturn]] function must not fall off its
  // end.
  throw Program_Error("occurrence of an unknown error kind");
}

Error Current_Error() noexcept {
  try {
    // Rethrows the exception in flight so that the clauses below can sort it by type; with none in
    // flight this calls std::terminate. Error must come before std::exception, its base, or its
    // own kind would be lost.
    throw;
  } catch (const Error& e) {
    // Copies just the Error part of the derived object; kind_ keeps what Raise needs.
    return e;
  } catch (const std::bad_alloc&) {
    return Storage_Error();
  } catch (const std::exception& e) {
    return Program_Error(e.what());
  } catch (...) {
    return Program_Error("an exception of a foreign type");
  }
}

}  // namespace rendezvous::errors
