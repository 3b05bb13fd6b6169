// The start and the end of a program: Run_Main_Procedure.
//
// The unit above the console layer (textio/) and the tasking layer (rendezvous/) that each
// program's `int main` hands its main procedure to. Run_Main_Procedure
//   1. sets up the standard files: descriptors 0, 1 and 2 that are not open are occupied by
//      /dev/null opened against their direction, so that a use of a missing stream fails (USE_ERROR
//      or DEVICE_ERROR) and no later open() can take the place of a standard stream; SIGPIPE is
//      ignored, so a write to a pipe whose reader has gone fails with USE_ERROR instead of
//      killing the process;
//      then holds the storage reserve (errors/storage_reserve.h), so that an allocation failure
//      can still raise and report STORAGE_ERROR; with no room even for that, the report of
//      STORAGE_ERROR is written at once and the process ends with exit status 0;
//   2. installs the signal policy (ending_signals.h): a termination request still gives standard
//      input back before the process dies;
//   3. makes the process's first thread the environment task (Init_Environment_TCB), with the end
//      of a program whose tasks all wait for ever installed first (Set_All_Waiting_End): once the
//      tasking layer has written its report, the environment task reports PROGRAM_ERROR "every
//      task is waiting" from inside its wait as an error with no handler (below), completes no
//      master (its tasks would never end), releases standard input and ends with exit status 0;
//   4. calls the main procedure once;
//   5. normal completion: completes the default master (Finalize_Default_Master), puts standard
//      input back at the first byte not consumed (rendezvous::textio::Release_Standard_Input) and
//      ends the process with exit status 0. Nothing is written: there is no buffer to flush, and an
//      unterminated last line stays unterminated.
// An exit() called from inside the main procedure gives standard input back as well (atexit).
//
// An error that leaves the main procedure is found to have no handler before anything is
// unwound: the search for a handler fails, std::terminate runs on top of the raising frames, and
// its handler (installed here) writes the report of report.h to standard error, completes the
// default master, releases standard input and ends the process with exit status 0. No scope that
// the error would leave is finalised and no task is waited for: the tasks stop with the process.
// This holds only while nothing between the raise point and the main procedure catches the error
// (a catch (...) that rethrows, or a noexcept function, would unwind up to it): the programs'
// handlers name the kinds they take.
//
// What the report names. A rendezvous::errors::Error: its full name and its message or reason.
// Another std::exception: as rendezvous::errors::Current_Error() maps it (std::bad_alloc is
// STORAGE_ERROR; any other is PROGRAM_ERROR with its what() as message). Anything else, a foreign
// exception or a call of std::terminate with no exception: "?" and no message line; but a
// std::terminate with no exception after memory has run out (the reserve given back) is
// STORAGE_ERROR, since the runtime ends the process that way when it cannot allocate the exception
// being thrown. When start-up fails before the environment task exists, the end completes no
// default master. std::terminate on any thread other than the environment task's keeps its previous
// behaviour (abort).
//
// Usage:
//   int main() { rendezvous::program::Run_Main_Procedure(&MAIN, {.Pad_Frame_Header = true}); }
//
// Threads: call once, from the process's first thread, before any other thread exists.
// Memory ordering: none beyond the thread start-ups that follow it.
#ifndef RENDEZVOUS_PROGRAM_PROGRAM_H_
#define RENDEZVOUS_PROGRAM_PROGRAM_H_

#include "rendezvous/errors/export.h"

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::program {

struct Program_Options {
  // Pads the two header lines of the report's frame list with spaces to 55 characters.
  bool Pad_Frame_Header = false;
};

// Runs the program around `main_procedure`; never returns (see above).
[[noreturn]] void Run_Main_Procedure(void (*main_procedure)(), const Program_Options& options = {});

}  // namespace rendezvous::program

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_PROGRAM_PROGRAM_H_
