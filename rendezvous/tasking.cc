// The non-template part of the thin layer.
#include "rendezvous/tasking.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace rendezvous::Tasking {

namespace {

// Set when the environment task has ended: the layer does not start again in that process.
std::atomic<bool> g_environment_ended{false};

// A misuse found where no error can be raised (a destructor): says what and how to mend it on
// standard error and ends the process, in every build.
[[noreturn]] void Abort_Misuse(const char* what) noexcept {
  std::fprintf(stderr, "Tasking: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

Environment_Task::Environment_Task() : uncaught_at_entry_(std::uncaught_exceptions()) {
  if (g_environment_ended.load(std::memory_order_relaxed)) {  // relaxed: the first thread's own
    throw errors::Program_Error(
        "a second Environment_Task after the first has ended: declare one Environment_Task at "
        "the top of main(), for the whole program");
  }
  if (Tasking_Interface::Self() != nullptr) return;  // already the environment task (or a task)
  if (getpid() != gettid()) {
    throw errors::Program_Error("the environment task must be the process's first thread");
  }
  Tasking_Interface::Init_Environment_TCB();
  owner_ = true;
}

namespace {

// Runs `finish`, the end of a scope. While an error (or a stop signal) is leaving the scope, the
// scope ends on its way, and an error of `finish` cannot replace it from a destructor: it is
// dropped. Otherwise errors of `finish` go to the scope's end.
template <class F>
void Finish_Scope(int uncaught_at_entry, F finish) {
  if (std::uncaught_exceptions() > uncaught_at_entry) {
    try {
      finish();
    } catch (const errors::Error&) {
    }
    return;
  }
  finish();
}

}  // namespace

Environment_Task::~Environment_Task() noexcept(false) {
  if (!owner_) return;
  g_environment_ended.store(true, std::memory_order_relaxed);
  Finish_Scope(uncaught_at_entry_, [] { Tasking_Interface::Finalize_Default_Master(); });
}

namespace internal {

void Refuse_Accept_Body() {
  const errors::Program_Error e("selective accept body of another entry than the accepted call's");
  Tasking_Interface::RTS_Except_End_Of_Rendezvous(e);
  throw e;
}

void Refuse_Foreign_Entry() {
  throw errors::Program_Error(
      "accept of an entry of another task type than the accepting task's: accept only the "
      "entries declared in the task's own type");
}

}  // namespace internal

void Selective_Accept::End_Unserved_Call() {
  Tasking_Types_Pkg::ECD_Rec* const call = result_.Call;
  result_ = Tasking_Types_Pkg::Select_Result{};
  // Only while it is still this task's innermost rendezvous: a task being stopped inside a
  // nested accept leaves it to its completion, which ends it with TASKING_ERROR.
  if (!Tasking_Interface::In_Rendezvous_With(call)) return;
  const errors::Program_Error e(
      "selective accept ended without the Body of the accepted alternative: run Body<E>() of "
      "the alternative that Wait() returned");
  Tasking_Interface::RTS_Except_End_Of_Rendezvous(e);
  if (std::uncaught_exceptions() > uncaught_at_entry_) return;  // an error already leaves
  throw e;
}

Master_Scope::Master_Scope() : uncaught_at_entry_(std::uncaught_exceptions()) {
  Tasking_Interface::RTS_Init_Master(&record_, /*Task_Body_Master=*/false);
}

Master_Scope::~Master_Scope() noexcept(false) {
  if (task_objects_ != 0) {
    Abort_Misuse(
        "a Master_Scope was destroyed before the task objects of its scope: declare the "
        "Master_Scope first in the scope, then its Task and Task_Array objects");
  }
  try {
    Complete_At_Scope_End();
  } catch (...) {
    Release_Owned();  // the master was left all the same: its tasks have gone
    throw;
  }
  Release_Owned();
}

void Master_Scope::Complete_At_Scope_End() noexcept(false) {
  if (completed_) return;
  completed_ = true;
  Finish_Scope(uncaught_at_entry_, [this] { Tasking_Interface::RTS_Finalize_And_Pop(&record_); });
}

void Master_Scope::Release_Owned() noexcept {
  while (Tasking_Types_Pkg::Finalization_Rec* rec = owned_) {
    owned_ = rec->Next;
    rec->Finalize(rec->Object);
  }
}

void Master_Scope::Complete() {
  if (completed_) return;
  completed_ = true;
  Tasking_Interface::RTS_Finalize_And_Pop(&record_);
}

void Master_Scope::Stop_Waiting_Dependents() {
  Tasking_Interface::Stop_Dependents_At_Accept(&record_);
}

}  // namespace rendezvous::Tasking
