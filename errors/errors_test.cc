/*
 * Checks that an error keeps its kind and message through construction, copying, Raise and
 * Current_Error. The cases throw for real and look at which handler takes the exception, because
 * handlers choose by class while the value stores only a kind. The texts are compared literally,
 * so a changed name or reason text fails here.
 */
#include "rendezvous/errors/errors.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

namespace rendezvous::errors {
namespace {

// Raises a copy of `e` and reports which handler took it.
template <class Expected>
bool Raised_As(const Error& e) {
  try {
    // Raise never returns, so each path out of the function goes through one of the handlers.
    e.Raise();
  } catch (const Expected& got) {
    return got.Kind() == e.Kind() && got.Message() == e.Message();
  } catch (...) {
    // Reached when the thrown class is not Expected, for example a bare Error.
    return false;
  }
}

TEST(ErrorKinds, FullNamesAndRaiseKeepTheKind) {
  struct Case {
    Error_Kind kind;
    const char* name;
    // Points to the Raised_As instance for the row's class, so one loop can test a different catch
    // type per row.
    bool (*raised_as_own_class)(const Error&);
  };
  const Case cases[] = {
      {Error_Kind::Constraint_Error, "CONSTRAINT_ERROR", Raised_As<Constraint_Error>},
      {Error_Kind::Program_Error, "PROGRAM_ERROR", Raised_As<Program_Error>},
      {Error_Kind::Storage_Error, "STORAGE_ERROR", Raised_As<Storage_Error>},
      {Error_Kind::Tasking_Error, "TASKING_ERROR", Raised_As<Tasking_Error>},
      {Error_Kind::Data_Error, "TEXTIO.IO_ERRORS.DATA_ERROR", Raised_As<Data_Error>},
      {Error_Kind::End_Error, "TEXTIO.IO_ERRORS.END_ERROR", Raised_As<End_Error>},
      {Error_Kind::Status_Error, "TEXTIO.IO_ERRORS.STATUS_ERROR", Raised_As<Status_Error>},
      {Error_Kind::Mode_Error, "TEXTIO.IO_ERRORS.MODE_ERROR", Raised_As<Mode_Error>},
      {Error_Kind::Use_Error, "TEXTIO.IO_ERRORS.USE_ERROR", Raised_As<Use_Error>},
      {Error_Kind::Device_Error, "TEXTIO.IO_ERRORS.DEVICE_ERROR", Raised_As<Device_Error>},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Error plain(c.kind);
    EXPECT_STREQ(plain.Full_Name(), c.name);
    EXPECT_FALSE(plain.Has_Message());
    // Without a message, what() falls back on the full name.
    EXPECT_STREQ(plain.what(), c.name);
    EXPECT_TRUE(c.raised_as_own_class(plain));
    EXPECT_TRUE(c.raised_as_own_class(Error(c.kind, "with a message")));
  }
}

TEST(ErrorKinds, AHandlerForOneKindLetsTheOthersPass) {
  auto handled_as_data_error = [](const Error& e) {
    try {
      try {
        e.Raise();
      } catch (const Data_Error&) {
        return true;
      }
    } catch (const Error&) {
    }
    // Reached after the outer handler took an error that the inner one let pass, as with End_Error
    // below.
    return false;
  };
  EXPECT_TRUE(handled_as_data_error(Data_Error()));
  EXPECT_FALSE(handled_as_data_error(End_Error()));
  EXPECT_FALSE(handled_as_data_error(Constraint_Error()));
}

TEST(ErrorKinds, MessageIsCutTo200CharactersAndCopiesAreIndependent) {
  const std::string long_text(300, 'x');
  Error e = Tasking_Error(long_text);
  EXPECT_EQ(e.Message(), long_text.substr(0, 200));
  // Taken before e is overwritten: the checks below show that the copy holds its own characters
  // and does not share those of e.
  Error copy = e;
  e = Error(Error_Kind::End_Error, "other");
  EXPECT_EQ(copy.Kind(), Error_Kind::Tasking_Error);
  EXPECT_EQ(copy.Message().size(), 200u);
  EXPECT_EQ(e.Message(), "other");
}

TEST(ErrorKinds, ReasonTexts) {
  EXPECT_STREQ(Reason_Text(Reason_Enum::None), "");
  EXPECT_STREQ(Reason_Text(Reason_Enum::Division_By_Zero), "divide by zero");
  EXPECT_STREQ(Reason_Text(Reason_Enum::Error_In_Finalisation),
               "unhandled exception in finalization subprogram");
  // The empty braces give a string view with null data and size 0, so this also covers the
  // constructor's path that skips the copy.
  const Error e(Error_Kind::Constraint_Error, {}, Reason_Enum::Range);
  EXPECT_EQ(e.Reason(), Reason_Enum::Range);
  EXPECT_FALSE(e.Has_Message());
}

TEST(ErrorKinds, CurrentErrorMapsForeignExceptions) {
  auto capture = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      // Current_Error rethrows the exception being handled, so it has to be called inside this
      // handler.
      return Current_Error();
    }
    // Returned when thrower throws nothing. Its kind equals that of a foreign exception, so the
    // check for "boom" below is what tells the two apart.
    return Error(Error_Kind::Program_Error, "nothing thrown");
  };
  EXPECT_EQ(capture([] { throw std::bad_alloc(); }).Kind(), Error_Kind::Storage_Error);
  const Error foreign = capture([] { throw std::runtime_error("boom"); });
  EXPECT_EQ(foreign.Kind(), Error_Kind::Program_Error);
  // The runtime_error is gone by now; its text was copied into the returned Error.
  EXPECT_EQ(foreign.Message(), "boom");
  const Error own = capture([] { throw End_Error("eof"); });
  // An Error passes through with its kind and message unchanged, instead of becoming PROGRAM_ERROR
  // like other standard exceptions.
  EXPECT_EQ(own.Kind(), Error_Kind::End_Error);
  EXPECT_EQ(own.Message(), "eof");
}

}  // namespace
}  // namespace rendezvous::errors
