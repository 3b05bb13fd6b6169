// The non-template part of the thin layer.
#include "rendezvous/tasking.h"

#include <unistd.h>

namespace Tasking {

Environment_Task::Environment_Task() : uncaught_at_entry_(std::uncaught_exceptions()) {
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
  Finish_Scope(uncaught_at_entry_, [] { Tasking_Interface::Finalize_Default_Master(); });
}

namespace internal {

void Refuse_Accept_Body() {
  const errors::Program_Error e("selective accept body of another entry than the accepted call's");
  Tasking_Interface::RTS_Except_End_Of_Rendezvous(e);
  throw e;
}

}  // namespace internal

Master_Scope::Master_Scope() : uncaught_at_entry_(std::uncaught_exceptions()) {
  Tasking_Interface::RTS_Init_Master(&record_, /*Task_Body_Master=*/false);
}

Master_Scope::~Master_Scope() noexcept(false) {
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

}  // namespace Tasking
