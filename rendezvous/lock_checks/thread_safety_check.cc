// Checked with clang++ -Wthread-safety -Werror -fsyntax-only: each LOCK_FAULT value plants one
// fault the analysis must stop; without LOCK_FAULT the same code with its locks must compile
// clean, so that each failing check fails for its fault alone.
#include "rendezvous/internal/master_pkg.h"

using rendezvous::Tasking_Types_Pkg::Master_Record;
using rendezvous::Tasking_Types_Pkg::TCB_Type;

bool Read_Callable(TCB_Type* T) {
#if LOCK_FAULT != 1
  rendezvous::Lock_Pkg::Lock_Guard lock(T->Monitor.Lock);
#endif
  return T->Monitor.Callable;
}

TCB_Type* Decrement(Master_Record* M) {
#if LOCK_FAULT != 2
  rendezvous::Lock_Pkg::Lock_Guard lock(rendezvous::Master_Pkg::Master_Lock());
#endif
  return rendezvous::Master_Pkg::Set_Terminable_Already_Locked(M);
}

TCB_Type* Next_Dependent(TCB_Type* T) {
  rendezvous::Master_Pkg::Master_Lock().lock();
  TCB_Type* next = T->Dep_Next;
#if LOCK_FAULT != 3
  rendezvous::Master_Pkg::Master_Lock().unlock();
#endif
  return next;
}
