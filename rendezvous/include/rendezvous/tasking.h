// Tasking: the thin C++ layer over Tasking_Interface that the programs use.
//
// What it offers:
//   Master_Scope        a declaring scope's master: entered on construction, completed by the
//                       destructor (C++ unwinding toward a handler therefore waits for the
//                       scope's tasks; an error with no handler at all does not unwind, so
//                       nothing is waited for). Complete() completes it earlier;
//                       Stop_Waiting_Dependents() ends the dependents that wait at an accept
//                       nobody will call (each runs no further statement; calls on them raise
//                       TASKING_ERROR)
//   Environment_Task    makes the process's first thread the environment task for its life
//   Entry<N, Params, T> entry number N (1-based, declaration order) of task type T, with its
//                       parameter block type; an entry call names the task type it belongs to
//   Entries<E...>       the entries of a task type in number order (checked by the compiler)
//   Task<T>             one task of task type T, created and activated on construction
//   Task_Array<T>       an array of tasks of type T, created in element order (each state made
//                       from the same constructor arguments, or by Made_By(f) as f(index)) and
//                       activated together on construction; its elements are Task_Ref<T>
//   Task_Ref<T>         a reference to a task of type T (what Call takes); safe to keep after
//                       its task and scope have gone (calls then raise TASKING_ERROR)
//   Activation_Group    several Task<T> declared together and activated by Activate()
//   Call<E>(task, p)    the entry call: p is the caller's parameter block, in the caller's storage;
//                       with a temporary block, Call returns the block as the body left it
//   Is_Callable(task), Is_Terminated(task), Entry_Count<E>(task)  the queries, any thread
//   Coming(task), Coming_Reach()  "a call to this task is coming": the caller names a task it
//                       will call soon, and the layer may wake it ahead; a caller that calls
//                       the elements of a Task_Array in order announces element i + reach as it
//                       calls element i (the reach is the layer's: Coming_Reach())
//   Accept<E>(body)     the accept statement: waits for a call of E, runs body(params), ends the
//                       rendezvous normally, or with the error that left the body (the error is
//                       then raised again in the acceptor); Accept<E>(*this, body) in a body of
//                       T does not compile when E is not an entry of T
//   Selective_Accept    the selective accept: guards are the program's own `if`s, in statement
//                       order; Open<E>(k), Or_Terminate(), Wait() -> k, then Body<E>(body)
//
// A task type T is a class with:
//   using Entries = rendezvous::Tasking::Entries<E1, E2, ...>;  its entries, numbered 1, 2, ... in
//   this
//                                       order (a number used twice or left out, or an entry of
//                                       another type, does not compile), or
//   static constexpr int Num_Entries;   the number of entries (both: they must agree)
//   void Body();                        the statements, run on the task's own thread
//   void Elaborate();                   optional: the body's local declarations, run before
//                                       the activation is reported (an error here makes the
//                                       activator raise TASKING_ERROR)
//   static constexpr std::size_t Storage_Size;  optional: stack bytes (default 256 KiB)
//   void Unhandled(const rendezvous::errors::Error&) noexcept;  optional: called on the task's
//   thread with
//                                       the error that ends Elaborate() or Body(), just before
//                                       the task completes; without it such an error ends the
//                                       task silently
// Its data members are the task's own state; they are constructed by the creator (constructor
// arguments of Task<T> are passed on) and then belong to the task.
//
// Usage (a worker with two entries and a bounded server with a terminate alternative):
//
//   struct Sum_Params { const float* A; const float* B; int N; };
//   struct Result_Params { float P; };
//   struct WORKER {
//     static constexpr int Num_Entries = 2;
//     using RESULT = rendezvous::Tasking::Entry<1, Result_Params, WORKER>;
//     using START = rendezvous::Tasking::Entry<2, Sum_Params, WORKER>;
//     std::vector<float> a, b;
//     void Body() {
//       rendezvous::Tasking::Accept<START>([&](Sum_Params& p) { a.assign(p.A, p.A + p.N);
//                                                    b.assign(p.B, p.B + p.N); });
//       float s = 0; for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
//       rendezvous::Tasking::Accept<RESULT>([&](Result_Params& p) { p.P = s; });
//     }
//   };
//
//   {
//     rendezvous::Tasking::Master_Scope master;                                    //
//     RTS_Init_Master rendezvous::Tasking::Task_Array<WORKER> workers(master, n,
//     "KVOREN.PARCIALNI_SOUCIN");  // + activation Sum_Params s{row, vec, n};
//     rendezvous::Tasking::Call<WORKER::START>(workers[0], s);                     // returns after
//     the copy Result_Params r; rendezvous::Tasking::Call<WORKER::RESULT>(workers[0], r); // r.P
//     holds the sum
//     ...
//     if (bad_input) master.Stop_Waiting_Dependents();  // workers still at START end silently
//   }                                                    // waits for every worker
//
//   // In a server body:
//   for (;;) {
//     rendezvous::Tasking::Selective_Accept select(3);
//     if (SP < SIZE) select.Open<PUSH>(0);
//     if (SP > 0) select.Open<POP>(1);
//     select.Or_Terminate();               // alternative 2
//     switch (select.Wait()) {             // returns 0 or 1; terminate never returns
//       case 0: select.Body<PUSH>([&](Item& p) { S[++SP] = p.X; }); break;
//       case 1: select.Body<POP>([&](Item& p) { p.X = S[SP--]; }); break;
//     }
//   }
//
// Rules:
// - Declare the Master_Scope first in the scope, then the task objects, in that same scope;
//   declare what the tasks use before them. The first task object destroyed at the scope's end
//   completes the master, so every task object outlives the tasks of its master (siblings may
//   call each other to the end). The storage (task objects and states) belongs to the
//   Master_Scope and is released when it is destroyed; until then a call on a task that has
//   gone raises TASKING_ERROR.
// - A task body must not end the stop signal: no catch (...) that does not rethrow, anywhere a
//   stopped task may be waiting at an accept (a rendezvous::Tasking::Abort_Signal leaving an accept
//   or a Wait() is how a stopped task leaves its body, running no further statement). Handlers of
//   rendezvous::errors::Error or std::exception let it pass, since it is neither (checked below). A
//   body that swallows it runs on as if its accept had ended: at its next accept it is stopped
//   again, and if it never reaches one it runs to its end.
// - After Selective_Accept::Wait() returns k, run Body<E>() of alternative k exactly once. A
//   Body<E> of another entry, a second Body, or a Body without Wait() raises PROGRAM_ERROR in
//   every build; when a rendezvous is open it is ended with that error, so its caller gets
//   PROGRAM_ERROR too instead of waiting for ever. So does a Selective_Accept that ends with an
//   accepted call whose Body never ran (the acceptor raises PROGRAM_ERROR from its destructor,
//   unless an error already leaves it). Opening one alternative twice is PROGRAM_ERROR.
// - A task accepts, opens and serves only entries of its own type: another type's entry is
//   PROGRAM_ERROR before anything is read. A task calling one of its own entries (also from an
//   accept body) raises PROGRAM_ERROR at once: it could never accept that call.
// - Only the task that declared a Master_Scope may call its Stop_Waiting_Dependents()
//   (PROGRAM_ERROR otherwise). A Master_Scope destroyed while a task object of its scope is
//   still alive (one kept past the scope) writes a message on standard error and aborts.
// - One Environment_Task per program: a second one after the first has ended is PROGRAM_ERROR.
//
// Threads: the process's first thread must have become the environment task: an
// Environment_Task object in main() (or the programs' start-up, which calls
// rendezvous::Tasking_Interface::Init_Environment_TCB and Finalize_Default_Master; a test links the
// object library rendezvous_test_env, which holds an Environment_Task in a GoogleTest environment).
// Only tasks take part: on a thread the program made itself, every operation here raises
// PROGRAM_ERROR "tasking operation on a thread that is no task: declare a
// rendezvous::Tasking::Environment_Task at the top of main(), or make this thread a task" (the
// queries excepted).
//
// Blocking: as the operations underneath (tasking_interface.h). Memory ordering: a rendezvous
// orders the caller's and the acceptor's writes both ways; activation orders the creator's
// construction of T before Body().
#ifndef RENDEZVOUS_TASKING_H_
#define RENDEZVOUS_TASKING_H_

#include "rendezvous/errors/export.h"

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "rendezvous/errors/errors.h"
#include "rendezvous/tasking_interface.h"

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::Tasking {

using Tasking_Types_Pkg::Abort_Signal;
using Tasking_Types_Pkg::Task_Obj_Header;

// The stop signal passes every handler of an error kind and of a standard exception (see the
// rules above): only catch (...) can end it.
static_assert(!std::is_base_of_v<std::exception, Abort_Signal>);
static_assert(!std::is_base_of_v<errors::Error, Abort_Signal>);

// The environment task: the constructor makes the calling thread, which must be the process's
// first, the environment task (a control block of its own, the default master entered); the
// destructor completes the default master, waiting for the tasks that depend on it, and joins
// the threads of the tasks that have ended. Declare one at the top of main(), before any other
// use of the layer. A second one on the same thread does nothing. PROGRAM_ERROR when made on
// another thread than the process's first.
class Environment_Task {
 public:
  Environment_Task();
  ~Environment_Task() noexcept(false);
  Environment_Task(const Environment_Task&) = delete;
  Environment_Task& operator=(const Environment_Task&) = delete;

 private:
  bool owner_ = false;  // this object made the environment task
  int uncaught_at_entry_ = 0;
};

namespace internal {

// The deadline `timeout` from now, rounded up to the clock's tick; a timeout of zero or less is
// now, one past the clock's range the clock's last point (so that a huge timeout cannot wrap).
template <class Rep, class Period>
std::chrono::steady_clock::time_point Deadline_After(std::chrono::duration<Rep, Period> timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  if (timeout <= timeout.zero()) return now;
  if (std::chrono::duration<double>(timeout) >=
      std::chrono::duration<double>(Clock::time_point::max() - now)) {
    return Clock::time_point::max();
  }
  return now + std::chrono::ceil<Clock::duration>(timeout);
}

// One key per (task type, entry number). Each Entry defines a friend function of its key, so a
// second entry of one task type with the same number and another parameter block redefines it:
// the compiler stops with "redefinition of ...Two_Entries_Of_One_Task_Type_Have_This_Number".
template <class T, int N>
struct Entry_Key {};

}  // namespace internal

// An entry of task type T: its number (1-based, in T's declaration order) and parameter block.
// Declared inside T as `using NAME = Tasking::Entry<N, Params, T>;`; an entry call names the
// task type through it, so a call of an entry on a task of another type does not compile.
template <int N, class P, class T>
struct Entry {
  static_assert(N >= 1, "entries are numbered from 1");
  static constexpr int Number = N;
  using Params = P;
  using Task_Type = T;

  friend constexpr bool Two_Entries_Of_One_Task_Type_Have_This_Number(internal::Entry_Key<T, N>) {
    return true;
  }
};

// The entries of a task type, in number order: `using Entries = Tasking::Entries<PUT, GET>;`
// inside the task type. With it the compiler checks that the entries are numbered 1, 2, ... in
// the list's order, that each belongs to the task type, that Num_Entries (which may then be
// left out) agrees, and that every entry accepted, opened or served by the type is listed.
template <class... E>
struct Entries {
  static constexpr int Count = sizeof...(E);
};

// A reference to a task of type T: what Call takes. Made from a Task<T> or an element of a
// Task_Array<T>; the explicit constructor wraps a created task object the program knows to be
// of type T (the low-level pattern API). It holds a copy of the task object (the control block
// and its generation), not a pointer to it, so it may outlive the task and its Master_Scope:
// control blocks are pooled and never freed, and once the task has gone a call through the
// reference raises TASKING_ERROR (Is_Terminated: true) without touching freed storage.
// Object() is that copy, valid while the reference is.
template <class T>
class Task_Ref {
 public:
  explicit Task_Ref(const Task_Obj_Header& object) noexcept : object_(object) {}
  Task_Obj_Header& Object() const noexcept { return object_; }
  operator Task_Obj_Header&() const noexcept { return object_; }

 private:
  mutable Task_Obj_Header object_;  // written at creation, never after: copying it is safe
};

// The parameter block of an entry without parameters.
struct No_Params {};

// A declaring scope's master.
class Master_Scope {
 public:
  Master_Scope();
  // Completes the master (waits for its dependents). Raises PROGRAM_ERROR when a finalisation
  // failed, unless an error is already propagating (that one goes on).
  ~Master_Scope() noexcept(false);
  Master_Scope(const Master_Scope&) = delete;
  Master_Scope& operator=(const Master_Scope&) = delete;

  // Completes the master now; the destructor then does nothing.
  void Complete();

  // What the end of the scope does: completes the master unless done. Called by the destructor
  // and by the destructors of the task objects (the first one destroyed completes the master,
  // so that every task object outlives the tasks of its master). While an error (or a stop
  // signal) propagates, a finalisation error does not replace it.
  void Complete_At_Scope_End() noexcept(false);

  // Stops every dependent waiting (now or later) at an accept that nobody will call; see
  // Master_Pkg::Stop_Dependents_At_Accept. Calls on them raise TASKING_ERROR from now on.
  void Stop_Waiting_Dependents();

  Tasking_Types_Pkg::Master_Record* Record() { return &record_; }

  // The task objects (Task, Task_Array) of the scope count themselves in while they live. The
  // destructor aborts the program with a message when one is still alive: a Master_Scope
  // destroyed before the task objects of its scope would leave them pointing at freed storage.
  void Task_Object_Made() noexcept { ++task_objects_; }
  void Task_Object_Gone() noexcept { --task_objects_; }

  // Storage of the scope's tasks (their task objects and states), released by the destructor
  // after the master has completed: task objects stay valid until the scope is left, also
  // while the master waits (siblings may still call each other) and after Complete().
  void Own(Tasking_Types_Pkg::Finalization_Rec* rec) {
    rec->Next = owned_;
    owned_ = rec;
  }

 private:
  void Release_Owned() noexcept;

  Tasking_Types_Pkg::Master_Record record_;
  Tasking_Types_Pkg::Finalization_Rec* owned_ = nullptr;
  int uncaught_at_entry_;
  int task_objects_ = 0;  // task objects of the scope still alive; own task
  bool completed_ = false;
};

// Tasks declared together: create them into the group, then Activate() once.
class Activation_Group {
 public:
  Activation_Group() { Tasking_Interface::RTS_Initialize_Activation_List(&list_); }
  Activation_Group(const Activation_Group&) = delete;
  Activation_Group& operator=(const Activation_Group&) = delete;
  void Activate() { Tasking_Interface::RTS_Activate_Tasks(&list_); }
  Tasking_Types_Pkg::Activation_List* List() { return &list_; }

 private:
  Tasking_Types_Pkg::Activation_List list_;
};

namespace internal {

// The task type's body-elaborated flag: a C++ body always exists before it can be called.
inline const bool kBody_Elaborated = true;

// Raises PROGRAM_ERROR: an accept, an open alternative or a selective accept's body of an entry
// of another task type than the current task's.
[[noreturn]] void Refuse_Foreign_Entry();

template <class T>
constexpr std::size_t Storage_Size_Of() {
  if constexpr (requires { T::Storage_Size; }) {
    return T::Storage_Size;
  } else {
    return 0;
  }
}

template <class E, class List>
inline constexpr bool kListed = false;
template <class E, class... Listed>
inline constexpr bool kListed<E, Entries<Listed...>> = (std::is_same_v<E, Listed> || ...);

// Whether the entries of the list are numbered 1, 2, ... in its order and belong to T.
template <class T, class... E, int... I>
constexpr bool Numbered_In_Order(Entries<E...>*, std::integer_sequence<int, I...>) {
  return ((E::Number == I + 1) && ...);
}
template <class T, class... E>
constexpr bool Owned_By(Entries<E...>*) {
  return (std::is_same_v<typename E::Task_Type, T> && ...);
}

// The number of entries of task type T: its Entries list's length, checked against the list's
// numbers and against Num_Entries when T declares both; else T::Num_Entries.
template <class T>
constexpr int Num_Entries_Of() {
  if constexpr (requires { typename T::Entries; }) {
    using List = typename T::Entries;
    static_assert(Owned_By<T>(static_cast<List*>(nullptr)),
                  "an entry of the Entries list belongs to another task type");
    static_assert(Numbered_In_Order<T>(static_cast<List*>(nullptr),
                                       std::make_integer_sequence<int, List::Count>{}),
                  "the entries of a task type are numbered 1, 2, ... in the order of its "
                  "Entries list");
    if constexpr (requires { T::Num_Entries; }) {
      static_assert(T::Num_Entries == List::Count,
                    "Num_Entries disagrees with the task type's Entries list");
    }
    return List::Count;
  } else {
    return T::Num_Entries;
  }
}

// The compile-time checks of an entry used by its task type (accepted, opened, served, called).
template <class E>
constexpr void Check_Entry() {
  using T = typename E::Task_Type;
  static_assert(E::Number <= Num_Entries_Of<T>(),
                "entry number above the task type's number of entries");
  if constexpr (requires { typename T::Entries; }) {
    static_assert(kListed<E, typename T::Entries>,
                  "an entry that its task type's Entries list does not name");
  }
  // (Reading E::Number instantiated E, whose friend stops a second entry of T with E's number.)
}

// Local declarations, the activation report, the statements.
template <class T>
void Run_Task(T& state) {
  if constexpr (requires { state.Elaborate(); }) state.Elaborate();
  Tasking_Interface::RTS_Activation_Succeeded();
  state.Body();
}

// Code of a task of type T. With T::Unhandled, an error that ends the task is shown to it
// first; the stop signal is no error and passes untouched.
template <class T>
void Task_Code_Of(void* /*Task_Obj_Address*/, void* Static_Link) {
  T& state = *static_cast<T*>(Static_Link);
  if constexpr (requires(const errors::Error& e) { state.Unhandled(e); }) {
    static_assert(noexcept(state.Unhandled(std::declval<const errors::Error&>())),
                  "a task type's Unhandled must be noexcept");
    try {
      Run_Task(state);
    } catch (const Abort_Signal&) {
      throw;
    } catch (...) {
      state.Unhandled(errors::Current_Error());
      throw;
    }
  } else {
    Run_Task(state);
  }
}

// Raises PROGRAM_ERROR unless the task running `code` (the current task's) is of type T: an
// accept of an entry of another task type would read the caller's block as the wrong type.
template <class T>
void Check_Acceptor(Tasking_Types_Pkg::Task_Code code) {
  if (code != &Task_Code_Of<T>) Refuse_Foreign_Entry();
}

// Made_By's tag, so that the element factory cannot be taken for a state's argument.
struct Factory_Tag {};

// One task's storage: its task object and its state, owned by the Master_Scope.
// The state is made from the constructor arguments of Task<T>: by T's constructor, or, for an
// aggregate task type, by aggregate initialisation (which not every compiler does with
// parentheses).
template <class T>
struct Task_Slot {
  Task_Obj_Header Header;
  T State;
  template <class... Args>
  explicit Task_Slot(Args&&... args) : State(Make_State(std::forward<Args>(args)...)) {}
  // The state made by an element factory from the element's index.
  template <class F>
  Task_Slot(Factory_Tag, F& make, int index) : State(make(index)) {}

 private:
  template <class... Args>
  static T Make_State(Args&&... args) {
    if constexpr (std::is_constructible_v<T, Args&&...>) {
      return T(std::forward<Args>(args)...);
    } else {
      return T{std::forward<Args>(args)...};
    }
  }
};

template <class T>
void Create(Master_Scope& master, Activation_Group& group, const char* name, Task_Slot<T>* slot,
            int index = -1) {
  Tasking_Interface::RTS_Initialize_Task_With_Name(
      Num_Entries_Of<T>(), group.List(), master.Record(), &Task_Code_Of<T>, &slot->State,
      &slot->Header,
      /*Priority=*/0, &kBody_Elaborated, Storage_Size_Of<T>(), name, index);
}

// Runs an accept body on the accepted call's parameters and ends the rendezvous: normally, or
// with the error that left the body, which is then raised again here. An Abort_Signal (the task
// is being stopped inside a nested accept) passes untouched: the task's completion ends the
// open rendezvous.
template <class P, class F>
void Run_Accept_Body(void* params, F& body) {
  try {
    body(*static_cast<P*>(params));
  } catch (const Abort_Signal&) {
    throw;
  } catch (...) {
    const errors::Error e = errors::Current_Error();
    Tasking_Interface::RTS_Except_End_Of_Rendezvous(e);
    e.Raise();
  }
  Tasking_Interface::RTS_End_Of_Rendezvous();
}

// Ends the open rendezvous with PROGRAM_ERROR and raises it: a selective accept's body that is
// not the accepted alternative's.
[[noreturn]] void Refuse_Accept_Body();

}  // namespace internal

// An element factory for Task_Array: Made_By(f) with f(int index) returning the element's
// state (made in place; T need not be copyable or movable).
struct Made_By_Tag {};
template <class F>
class Made_By : public Made_By_Tag {
 public:
  explicit Made_By(F make) : Make(std::move(make)) {}
  F Make;
};

// One task of type T in `master`. The constructor creates it and, unless a group is given,
// activates it. STORAGE_ERROR when it cannot be created; TASKING_ERROR when it fails before
// reporting its activation.
template <class T>
class Task {
 public:
  template <class... Args>
  Task(Master_Scope& master, const char* name, Args&&... args) {
    Activation_Group group;
    Make(master, group, name, std::forward<Args>(args)...);
    group.Activate();
    master.Task_Object_Made();  // last: a constructor that raised made no object to count
  }
  template <class... Args>
  Task(Master_Scope& master, Activation_Group& group, const char* name, Args&&... args) {
    Make(master, group, name, std::forward<Args>(args)...);
    master.Task_Object_Made();
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() noexcept(false) {
    master_->Task_Object_Gone();
    master_->Complete_At_Scope_End();
  }

  Task_Obj_Header& Object() { return block_->Slot.Header; }
  operator Task_Obj_Header&() { return Object(); }
  operator Task_Ref<T>() { return Task_Ref<T>(Object()); }

 private:
  struct Block {
    Tasking_Types_Pkg::Finalization_Rec Rec;
    internal::Task_Slot<T> Slot;
    template <class... Args>
    explicit Block(Args&&... args) : Slot(std::forward<Args>(args)...) {}
  };
  template <class... Args>
  void Make(Master_Scope& master, Activation_Group& group, const char* name, Args&&... args) {
    block_ = new (std::nothrow) Block(std::forward<Args>(args)...);
    if (block_ == nullptr) throw errors::Storage_Error();
    block_->Rec.Finalize = [](void* b) { delete static_cast<Block*>(b); };
    block_->Rec.Object = block_;
    master.Own(&block_->Rec);
    master_ = &master;
    internal::Create<T>(master, group, name, &block_->Slot);
  }
  Master_Scope* master_ = nullptr;
  Block* block_ = nullptr;  // the task object and state, owned by the Master_Scope
};

// An array of `count` tasks of type T in `master` (none when count <= 0), created in element
// order and activated together. Errors as for Task.
template <class T>
class Task_Array {
 public:
  // Each element's state is made from `args` (the same arguments, as lvalues, for every element;
  // none: default construction).
  template <class... Args>
  requires(!std::is_base_of_v<Made_By_Tag, std::remove_cv_t<Args>> && ...)
      Task_Array(Master_Scope& master, int count, const char* name, Args&... args) {
    Make(master, count, name, [&](void* slot, int) { new (slot) internal::Task_Slot<T>(args...); });
  }
  // Element i's state is `factory(i)` (i = 0 .. count - 1), so that each element knows its
  // index: Task_Array<T>(master, n, name, Tasking::Made_By([](int i) { return T{i}; })).
  template <class F>
  Task_Array(Master_Scope& master, int count, const char* name, Made_By<F> factory) {
    Make(master, count, name, [&](void* slot, int i) {
      new (slot) internal::Task_Slot<T>(internal::Factory_Tag{}, factory.Make, i);
    });
  }
  Task_Array(const Task_Array&) = delete;
  Task_Array& operator=(const Task_Array&) = delete;
  ~Task_Array() noexcept(false) {
    if (master_ == nullptr) return;
    master_->Task_Object_Gone();
    master_->Complete_At_Scope_End();
  }

  int size() const { return block_ == nullptr ? 0 : block_->Constructed; }
  // Element i, 0-based.
  Task_Ref<T> operator[](int i) { return Task_Ref<T>(Slots()[i].Header); }

 private:
  struct Block {
    Tasking_Types_Pkg::Finalization_Rec Rec;
    int Constructed = 0;
  };
  // Creates the elements in order, element i's state made in place by construct(slot, i), and
  // activates them together.
  template <class Construct>
  void Make(Master_Scope& master, int count, const char* name, Construct construct) {
    if (count <= 0) return;
    void* raw =
        ::operator new(sizeof(Block) + sizeof(internal::Task_Slot<T>) * count, std::nothrow);
    if (raw == nullptr) throw errors::Storage_Error();
    block_ = new (raw) Block{};
    block_->Rec.Finalize = &Release;
    block_->Rec.Object = block_;
    master.Own(&block_->Rec);
    Activation_Group group;
    for (int i = 0; i < count; ++i) {
      construct(static_cast<void*>(&Slots()[i]), i);
      block_->Constructed = i + 1;
      internal::Create<T>(master, group, name, &Slots()[i], i);
    }
    group.Activate();
    master_ = &master;  // last: a constructor that raised made no object to count
    master.Task_Object_Made();
  }
  static_assert(alignof(internal::Task_Slot<T>) <= alignof(std::max_align_t));
  static constexpr std::size_t kSlots_Offset =
      (sizeof(Block) + alignof(internal::Task_Slot<T>) - 1) / alignof(internal::Task_Slot<T>) *
      alignof(internal::Task_Slot<T>);
  internal::Task_Slot<T>* Slots() const {
    return reinterpret_cast<internal::Task_Slot<T>*>(reinterpret_cast<char*>(block_) +
                                                     kSlots_Offset);
  }
  static void Release(void* b) {
    Block* block = static_cast<Block*>(b);
    auto* slots =
        reinterpret_cast<internal::Task_Slot<T>*>(reinterpret_cast<char*>(block) + kSlots_Offset);
    for (int i = block->Constructed - 1; i >= 0; --i) slots[i].~Task_Slot<T>();
    block->~Block();
    ::operator delete(b);
  }
  Master_Scope* master_ = nullptr;
  Block* block_ = nullptr;  // the task objects and states, owned by the Master_Scope
};

// The entry call: calls entry E of `task` (a task of E's task type) with the caller's
// parameter block `params`. PROGRAM_ERROR when the task calls one of its own entries (it could
// never accept the call).
template <class E>
void Call(Task_Ref<typename E::Task_Type> task, typename E::Params& params) {
  internal::Check_Entry<E>();
  Tasking_Interface::RTS_Task_Entry_Call(&task.Object(), &params, E::Number);
}
// The same with a temporary parameter block, which is returned as the accept body left it:
// `Result_Params r = Call<RESULT>(worker, Result_Params{});`.
template <class E>
typename E::Params Call(Task_Ref<typename E::Task_Type> task, typename E::Params&& params) {
  internal::Check_Entry<E>();
  Tasking_Interface::RTS_Task_Entry_Call(&task.Object(), &params, E::Number);
  return std::move(params);
}
template <class E>
void Call(Task_Ref<typename E::Task_Type> task) {
  static_assert(std::is_same_v<typename E::Params, No_Params>, "this entry has parameters");
  internal::Check_Entry<E>();
  No_Params none;
  Tasking_Interface::RTS_Task_Entry_Call(&task.Object(), &none, E::Number);
}

// Delays the calling task until `deadline` (or for `duration`); never returns earlier.
inline void Delay_Until(std::chrono::steady_clock::time_point deadline) {
  Tasking_Interface::RTS_Delay_Until(deadline);
}
template <class Rep, class Period>
void Delay(std::chrono::duration<Rep, Period> duration) {
  Tasking_Interface::RTS_Delay_Until(internal::Deadline_After(duration));
}

// The timed entry call: as Call, but gives up if no accept has taken the call by `deadline`
// (or within `timeout`); returns whether the call happened. A call accepted in time runs to
// its end, whatever the time (see RTS_Timed_Task_Entry_Call).
template <class E>
bool Call_Until(Task_Ref<typename E::Task_Type> task, typename E::Params& params,
                std::chrono::steady_clock::time_point deadline) {
  internal::Check_Entry<E>();
  return Tasking_Interface::RTS_Timed_Task_Entry_Call(&task.Object(), &params, E::Number, deadline);
}
template <class E>
bool Call_Until(Task_Ref<typename E::Task_Type> task,
                std::chrono::steady_clock::time_point deadline) {
  static_assert(std::is_same_v<typename E::Params, No_Params>, "this entry has parameters");
  No_Params none;
  return Call_Until<E>(task, none, deadline);
}
template <class E, class Rep, class Period>
bool Call_For(Task_Ref<typename E::Task_Type> task, typename E::Params& params,
              std::chrono::duration<Rep, Period> timeout) {
  return Call_Until<E>(task, params, internal::Deadline_After(timeout));
}
template <class E, class Rep, class Period>
bool Call_For(Task_Ref<typename E::Task_Type> task, std::chrono::duration<Rep, Period> timeout) {
  return Call_Until<E>(task, internal::Deadline_After(timeout));
}
// The conditional entry call: made only if the task waits right now at an accept with the
// entry open; otherwise returns false at once and queues nothing.
template <class E>
bool Call_If_Waiting(Task_Ref<typename E::Task_Type> task, typename E::Params& params) {
  internal::Check_Entry<E>();
  return Tasking_Interface::RTS_Conditional_Task_Entry_Call(&task.Object(), &params, E::Number);
}
template <class E>
bool Call_If_Waiting(Task_Ref<typename E::Task_Type> task) {
  static_assert(std::is_same_v<typename E::Params, No_Params>, "this entry has parameters");
  No_Params none;
  return Call_If_Waiting<E>(task, none);
}

// The queries, from any thread (see tasking_interface.h): a reference whose task has gone is
// not callable, is terminated and has no queued calls.
template <class T>
bool Is_Callable(Task_Ref<T> task) noexcept {
  return Tasking_Interface::Is_Callable(&task.Object());
}
template <class T>
bool Is_Callable(Task<T>& task) noexcept {
  return Tasking_Interface::Is_Callable(&task.Object());
}
template <class T>
bool Is_Terminated(Task_Ref<T> task) noexcept {
  return Tasking_Interface::Is_Terminated(&task.Object());
}
template <class T>
bool Is_Terminated(Task<T>& task) noexcept {
  return Tasking_Interface::Is_Terminated(&task.Object());
}
// The number of calls queued on entry E of `task`.
template <class E>
int Entry_Count(Task_Ref<typename E::Task_Type> task) noexcept {
  internal::Check_Entry<E>();
  return Tasking_Interface::Entry_Count(&task.Object(), E::Number);
}

// "A call to this task is coming": the calling task will call `task` soon, and the layer may
// wake it ahead, so that it is awake at its accept when the call comes instead of asleep since
// long before. The wake goes out once the caller's next entry call has been served, off the
// caller's path. Only a hint: no call's outcome changes, and a task that has gone or waits for
// something else is at worst woken once for nothing. It also tells the layer that the caller's
// next entry call is part of a sweep (the caller is not back at that acceptor soon), which
// steers both partners' waits. PROGRAM_ERROR on a thread that is no task.
//
// A caller that calls the elements of a Task_Array in element order announces the element
// Coming_Reach() places further on before it calls element i:
//
//   const int reach = Tasking::Coming_Reach();
//   for (int i = 0; i < tasks.size(); ++i) {
//     if (reach > 0 && i + reach < tasks.size()) Tasking::Coming(tasks[i + reach]);
//     Tasking::Call<E>(tasks[i], params);
//   }
template <class T>
void Coming(Task_Ref<T> task) {
  Tasking_Interface::RTS_Call_Coming(&task.Object());
}
template <class T>
void Coming(Task<T>& task) {
  Tasking_Interface::RTS_Call_Coming(&task.Object());
}
// How many calls ahead a caller that calls tasks in order announces them (Coming): 0 (never)
// when the process has too few CPUs for tasks woken ahead. Follows the CPU count, so read it
// again for each sweep rather than once per program.
inline int Coming_Reach() noexcept {
  return Tasking_Interface::Call_Coming_Reach();
}

// The accept statement of entry E with `body(typename E::Params&)`. PROGRAM_ERROR, before any
// wait, when E is an entry of another task type than the current task's.
template <class E, class F>
void Accept(F&& body) {
  internal::Check_Entry<E>();
  internal::Check_Acceptor<typename E::Task_Type>(Tasking_Interface::Current_Task_Code());
  void* params = Tasking_Interface::RTS_Simple_Accept(E::Number);
  internal::Run_Accept_Body<typename E::Params>(params, body);
}
// The same, written in a body of task type T as Accept<E>(*this, body): an entry of another
// task type does not compile.
template <class E, class T, class F>
void Accept(T& self, F&& body) {
  static_assert(std::is_same_v<typename E::Task_Type, T>, "accept of another task type's entry");
  (void)self;
  Accept<E>(std::forward<F>(body));
}

// One execution of a selective accept (see the usage above).
class Selective_Accept {
 public:
  explicit Selective_Accept(int number_of_alternatives)
      : code_(Tasking_Interface::Current_Task_Code()) {
    Tasking_Interface::RTS_Start_Select(&record_, number_of_alternatives);
  }
  Selective_Accept(const Selective_Accept&) = delete;
  Selective_Accept& operator=(const Selective_Accept&) = delete;
  // Forgets the record when the execution was left before Wait() (an error in a guard). When
  // Wait() accepted a call whose Body never ran, ends that rendezvous with PROGRAM_ERROR, so
  // that its caller does not wait for ever, and raises PROGRAM_ERROR here too, unless an error
  // is already leaving the execution (that one goes on).
  ~Selective_Accept() noexcept(false) {
    Tasking_Interface::RTS_Abandon_Select(&record_);
    if (result_.Call != nullptr) End_Unserved_Call();
  }

  // Registers alternative `alt` (0-based, statement order) as an open accept of E.
  // PROGRAM_ERROR when E is an entry of another task type, or `alt` is already open.
  template <class E>
  void Open(int alt) {
    internal::Check_Entry<E>();
    internal::Check_Acceptor<typename E::Task_Type>(code_);
    Tasking_Interface::RTS_Add_Open_Accept(alt, E::Number);
  }
  // Registers the open terminate alternative.
  void Or_Terminate() { Tasking_Interface::RTS_Mark_Terminate_Alt(); }
  // Registers alternative `alt` as the else part: Wait() returns it at once when no open
  // accept has a call queued.
  void Or_Else(int alt) { Tasking_Interface::RTS_Mark_Else_Alt(alt); }
  // Registers alternative `alt` as a delay alternative: Wait() returns it when no call has been
  // accepted by `deadline` (or within `timeout`); of several, the earliest counts.
  void Or_Delay_Until(int alt, std::chrono::steady_clock::time_point deadline) {
    Tasking_Interface::RTS_Add_Delay_Alt(alt, deadline);
  }
  template <class Rep, class Period>
  void Or_Delay(int alt, std::chrono::duration<Rep, Period> timeout) {
    Or_Delay_Until(alt, internal::Deadline_After(timeout));
  }

  // Chooses or waits; returns the accepted alternative, or the else part or delay alternative
  // taken (no Body then). PROGRAM_ERROR when nothing is open, and for the combinations that
  // make no sense: an else part beside a delay or terminate alternative, a delay beside a
  // terminate alternative.
  int Wait() {
    result_ = Tasking_Interface::RTS_Do_Select();
    return result_.Alternative_Selected;
  }

  // Runs the chosen alternative's body on the caller's parameters and ends the rendezvous, as
  // Accept does. E must be the entry of the alternative Wait() returned, and Body runs once per
  // Wait(): otherwise PROGRAM_ERROR, and an open rendezvous is ended with it (see the rules).
  template <class E, class F>
  void Body(F&& body) {
    if (result_.Call == nullptr) {
      throw errors::Program_Error("selective accept body with no call accepted for it");
    }
    internal::Check_Entry<E>();
    void* const params = result_.Params;
    const bool matches =
        result_.Which_Entry == E::Number && code_ == &internal::Task_Code_Of<typename E::Task_Type>;
    result_ = Tasking_Types_Pkg::Select_Result{};  // one body per accepted call
    if (!matches) internal::Refuse_Accept_Body();
    internal::Run_Accept_Body<typename E::Params>(params, body);
  }

 private:
  void End_Unserved_Call();

  Tasking_Types_Pkg::Task_Code code_;  // the current task's body: its type's identity
  int uncaught_at_entry_ = std::uncaught_exceptions();
  Tasking_Types_Pkg::Select_Record record_;
  Tasking_Types_Pkg::Select_Result result_;
};

}  // namespace rendezvous::Tasking

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_TASKING_H_
