// Run_Main_Procedure and the terminate handler that reports an error with no handler.
//
// Locking: none. The state below is written by the environment task before the main procedure
// starts (hence before any other thread exists) and read by the terminate handler, which acts
// only on that same thread.
#include "rendezvous/program/program.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <span>

#include "rendezvous/errors/errors.h"
#include "rendezvous/errors/storage_reserve.h"
#include "rendezvous/program/ending_signals.h"
#include "rendezvous/program/report.h"
#include "rendezvous/tasking_interface.h"
#include "rendezvous/textio/get.h"

namespace rendezvous::program {
namespace {

// Where the environment task is in the life of the program.
enum class Phase_Enum {
  Starting,        // set-up, before the main procedure; entered at start
  Main_Procedure,  // the main procedure runs; left when it returns
  Finalizing,      // the default master is being completed; an error here is reported without
                   // completing it again
  Ending,          // standard input released; the process ends
};

struct Program_State {
  void (*main_procedure)() = nullptr;
  Program_Options options;
  pthread_t environment_thread{};
  std::terminate_handler previous_handler = nullptr;
  Phase_Enum phase = Phase_Enum::Starting;
  bool reporting = false;  // the terminate handler has started
};
constinit Program_State state;

// Occupies each of the descriptors 0, 1 and 2 that is not open with /dev/null opened against the
// stream's direction, so that its use fails and no later open() can take its number.
void Set_Up_Standard_Files() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int placeholder = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (placeholder >= 0 && placeholder != fd) {
      ::dup2(placeholder, fd);
      ::close(placeholder);
    }
  }
}

void Ignore_Broken_Pipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

// For an exit() from inside the main procedure.
void Release_At_Exit() {
  textio::Release_Standard_Input();
}

// Puts standard input back and ends the process with exit status 0: the last step of both ways
// out of the main procedure.
[[noreturn]] void End_Program() {
  state.phase = Phase_Enum::Ending;
  textio::Release_Standard_Input();
  ::_exit(0);
}

// Completes the default master when the main procedure was running (not when the error came
// from completing it, nor when start-up failed before the environment task existed), ends the
// typed line the reading stopped in when standard input is a terminal, puts standard input back
// and ends the process with exit status 0. Called after the report, errors of the finalisation
// have nowhere to go and are dropped.
[[noreturn]] void End_After_Report() {
  if (state.phase == Phase_Enum::Main_Procedure) {
    state.phase = Phase_Enum::Finalizing;
    try {
      Tasking_Interface::Finalize_Default_Master();
    } catch (...) {
    }
  }
  // The rest of that line was typed for this program: left in the terminal, the shell would run
  // it as a command. Files and pipes keep their rest for the next reader (the release below).
  textio::Discard_Rest_Of_Typed_Line();
  End_Program();
}

// Writes the report of `error` (null: an error with no name) with `frames`, and ends the program.
[[noreturn]] void Report_And_End(const errors::Error* error, std::span<const Report_Frame> frames) {
  state.reporting = true;
  char executable[4096];
  const std::size_t executable_length = Executable_Path(executable);
  Write_Report(STDERR_FILENO, error, {executable, executable_length}, frames,
               state.options.Pad_Frame_Header);
  End_After_Report();
}

// Reports the exception in flight and ends the program. Runs on top of the raising frames: the
// search for a handler has failed and nothing has been unwound. With no exception in flight
// after memory has run out, the runtime could not allocate the exception being thrown: that is
// STORAGE_ERROR. Otherwise an error with no name ("?").
[[noreturn]] void On_Terminate() {
  if (!::pthread_equal(::pthread_self(), state.environment_thread) || state.reporting) {
    textio::Release_Standard_Input();  // the process ends here too
    if (state.previous_handler != nullptr) state.previous_handler();
    std::abort();
  }
  state.reporting = true;
  Report_Frame frames[kMax_Report_Frames];
  const std::size_t frame_count =
      Collect_Raise_Frames(frames, reinterpret_cast<const void*>(state.main_procedure));
  errors::Error error(errors::Error_Kind::Program_Error);
  bool named = Current_Exception_As_Error(error);
  if (!named && !std::current_exception() && errors::Storage_Reserve_Spent()) {
    error = errors::Storage_Error();
    named = true;
  }
  Report_And_End(named ? &error : nullptr, {frames, frame_count});
}

// Every task waits for ever (the tasking layer has written the report of the tasks): PROGRAM_ERROR
// "every task is waiting" is reported as an error with no handler, from inside the environment
// task's wait. No master is completed: its tasks would never end.
[[noreturn]] void On_All_Waiting() noexcept {
  state.phase = Phase_Enum::Finalizing;
  Report_Frame frames[kMax_Report_Frames];
  const std::size_t frame_count =
      Collect_Raise_Frames(frames, reinterpret_cast<const void*>(state.main_procedure));
  const errors::Program_Error error("every task is waiting");
  Report_And_End(&error, {frames, frame_count});
}

// No room at start-up even for the reserve that lets an error be raised: STORAGE_ERROR is
// reported from here, without a throw.
[[noreturn]] void Report_No_Storage_At_Start() {
  Report_Frame frames[kMax_Report_Frames];
  const std::size_t frame_count = Collect_Raise_Frames(frames, nullptr);
  const errors::Storage_Error error("no memory to start the program");
  Report_And_End(&error, {frames, frame_count});
}

}  // namespace

void Run_Main_Procedure(void (*main_procedure)(), const Program_Options& options) {
  Set_Up_Standard_Files();
  state.options = options;
  if (!errors::Hold_Storage_Reserve()) Report_No_Storage_At_Start();
  Ignore_Broken_Pipe();
  Release_Input_On_Ending_Signals();
  std::atexit(&Release_At_Exit);
  state.main_procedure = main_procedure;
  state.environment_thread = ::pthread_self();
  state.previous_handler = std::set_terminate(&On_Terminate);
  Tasking_Interface::Set_All_Waiting_End(&On_All_Waiting);
  Tasking_Interface::Init_Environment_TCB();

  state.phase = Phase_Enum::Main_Procedure;
  main_procedure();  // an error leaving it goes to On_Terminate without unwinding

  state.phase = Phase_Enum::Finalizing;
  Tasking_Interface::Finalize_Default_Master();
  End_Program();
}

}  // namespace rendezvous::program
