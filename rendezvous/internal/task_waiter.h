// Task_Waiter: the one wait primitive of a task (a permit, as in a parking lot).
//
// Each task control block holds one. The task itself calls Park() to wait; any thread calls
// Unpark() to end that wait. Unpark() before Park() leaves a permit, so the next Park() returns
// at once: a wake is never lost. A Park() may also return because of an Unpark() meant for an
// earlier wait, so callers always loop on their own state word:
//
//   while (call.State.load(std::memory_order_acquire) != Entry_Call_State::Completed)
//     self->Waiter.Park();
//
// Fast path: a permit is already there (one exchange). Middle path: a spin bounded in time
// (rendezvous::Spin_Policy::Timed_Spin) that watches the word, and that the spin policy forbids on
// one CPU, whenever more tasks are runnable than there are CPUs, and while the CPUs count as
// contended (a spinner lost a whole time slice). Slow path: sleep, no time limit, while the word
// says kParked, through the layer's Parker (parker.h: the futex on the word itself, or the mutex
// and condition variable of a Condvar_Parker; the same state machine on the word either way, and
// the same tests run on both). No wait of this class yields the CPU while the machine is contended:
// on a machine whose CPUs other programs want, a yield gives a whole time slice away, where a sleep
// costs a few microseconds and its wake is prompt. The only yields are inside bounded spins
// (rendezvous::Spin_Policy::Yield_Enum), and one that took long stops them for a while.
//
// The rendezvous waits (Wait_Until) watch the caller's own state instead, and their middle path
// follows what the waiting task knows of its partner (Set_Partner, after each hand-over; the
// table at Partner).
//
// Waking ahead: a caller that calls the tasks of one activation list one after the other (a
// sweep) announces each call a few places before it makes it, and the announcement wakes that
// task if it sleeps (Wake_Ahead(), sent by the announcing caller itself). The woken task finds no
// call yet, spins for a while at its wait (Wait_Until, the long timed spin) and sleeps again if
// the call does not come. A wake ahead is only a hint: it may reach a task that waits for
// something else, or a block reused by another task since, and then costs that task one spurious
// wake and one bounded spin. The sweeping caller, whose acceptor is then awake when called, spins
// long for the rendezvous end (Partner::Serving), and the acceptor, whose caller will not be back
// soon, does not spin at its next wait (Partner::Sweeping): the caller says that it sweeps on its
// own waiter (Set_Sweeping), which the acceptor reads anyway to wake it.
//
// The word's states (owner: the task that owns the waiter):
//   from \ to   kEmpty                 kNotified         kParked          kWoken_Ahead
//   kEmpty      -                      Unpark (any)      owner, to sleep  -
//   kNotified   owner consumes it      -                 -                -
//   kParked     owner, woken or        Unpark (any):     -                Wake_Ahead (any):
//               spurious return        futex wake                         futex wake
//   kWoken_Ahead owner, woken          Unpark (any),     owner, back to   -
//               (then spins)           no futex wake     sleep (Park)
// Only the owner leaves kNotified and kWoken_Ahead except by Unpark; kWoken_Ahead is entered only
// from kParked, so the owner always sees it on waking, never at the start of a wait.
//
// kBlocked is kParked for a wait that only another task can end (Wait_Until, Park_Blocked; not
// Park, the timed waits): the same moves, and while the word holds it the owner is counted out of
// the census's awake tasks (task_census.h). The owner counts itself out after its announcement
// and its last look at its state; only a waker moves the word off kBlocked (Unpark, Wake_Ahead),
// and it counts the owner back in before its CAS (taking that back when the CAS fails), so the
// census is never lower than the tasks that can act. Wait_Until answers a waker that came before
// it slept (the owner never counted itself out) by taking that count back. verify/deadlock.pml.
//
// Memory ordering: Unpark() is a release and the Park() that consumes its permit an acquire,
// so what the waker wrote before Unpark() is visible after Park() returns. Callers still publish
// their state with their own release stores, since a permit may be stale.
#ifndef RENDEZVOUS_INTERNAL_TASK_WAITER_H_
#define RENDEZVOUS_INTERNAL_TASK_WAITER_H_

#include <atomic>
#include <chrono>
#include <cstdint>

#include "rendezvous/internal/parker.h"
#include "rendezvous/internal/spin_policy.h"
#include "rendezvous/internal/task_census.h"

namespace rendezvous::Task_Waiter_Pkg {

class Task_Waiter {
 public:
  // Returns once a permit is there, and consumes it. Call only from the owning task.
  // The task does not count as blocked meanwhile: for a wait that ends by itself (the
  // activation of tasks already started).
  void Park() noexcept {
    if (word_.exchange(kEmpty, std::memory_order_acquire) == kNotified) return;
    Park_Slow(kParked);
  }

  // As Park, for a wait that only another task can end (a master's wait for its dependents):
  // while it sleeps the task counts as blocked in the census (task_census.h).
  void Park_Blocked() noexcept {
    if (word_.exchange(kEmpty, std::memory_order_acquire) == kNotified) return;
    Park_Slow(kBlocked);
  }

  // Leaves a permit and wakes the owner if it sleeps. Any thread. A blocked owner is counted
  // awake again before the store that lets it go (the census's rule), and the count is taken
  // back if the owner was gone by then.
  void Unpark() noexcept { Unpark_Seen(word_.load(std::memory_order_relaxed)); }

  // What the owner knows of the partner it has just handed a call to (or back), set by the
  // owner with Set_Partner() after each hand-over, consumed by the owner's next Wait_Until; the
  // spin each hint asks for is the policy's (the table at Spin_Policy::Partner).
  using Partner = Spin_Policy::Partner;

  // Waits until ready() holds: the waiter of a rendezvous, which watches its own state word.
  // Fast path: ready() already. Middle path: the spin the partner hint asks for (Spin_For), on
  // ready() itself, so the spin reads only the line the waker writes and the waker need not
  // touch this word. Slow path: announce kParked, look at ready() once more, sleep. Wakers store
  // their state with a seq_cst store and then call Notify(); ready() must read it with seq_cst
  // loads. Under the single order of seq_cst operations either the waker's load in Notify() sees
  // kParked, or the waiter's last look sees the state: a wake is never lost. Unpark() ends this
  // wait too (its permit is consumed and ready() read again). A wake ahead (kWoken_Ahead) finds
  // ready() false as a rule: the owner then spins for the call it announces (the long spin) and
  // sleeps again through the same announcement, so the pairing above covers that sleep too.
  template <class Ready>
  void Wait_Until(Ready ready) noexcept {
    if (ready()) return;
    const Partner partner = partner_;
    if (partner != Partner::Running) partner_ = Partner::Running;
    if (Spin_Policy::Spin_For(partner, spin_budget_us_, ready)) return;
    for (;;) {
      std::uint32_t expected = kEmpty;
      std::uint32_t woke_as = kEmpty;
      if (word_.compare_exchange_strong(expected, kBlocked, std::memory_order_seq_cst)) {
        const bool slept = !ready();
        if (slept) Sleep_Blocked();
        woke_as = word_.exchange(kEmpty, std::memory_order_acquire);  // a permit is spent too
        // A waker that found the word kBlocked counted this task awake before its store; one
        // that came before this task counted itself out must be answered here.
        if (!slept && woke_as != kBlocked) Task_Census::Undo_Unblock();
      } else {
        word_.store(kEmpty, std::memory_order_relaxed);  // consumes the permit (kNotified)
      }
      if (ready()) return;
      if (woke_as == kWoken_Ahead && Spin_Policy::Spin_After_Wake_Ahead(ready)) {
        Count_Ahead_Taken();
        return;
      }
    }
  }

  // As Wait_Until, but gives up at `deadline` (a point of steady_clock): returns ready(), read
  // once more after the deadline has passed. No spin: a wait with a time limit is one that
  // expects to sleep. The same pairing with Notify() as Wait_Until; a permit or a wake ahead
  // only makes it read ready() again.
  template <class Ready>
  bool Wait_Until_Deadline(Ready ready, Parker_Pkg::Deadline deadline) noexcept {
    for (;;) {
      if (ready()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return ready();
      std::uint32_t expected = kEmpty;
      if (word_.compare_exchange_strong(expected, kParked, std::memory_order_seq_cst)) {
        if (!ready()) Sleep_Announced_Until(deadline);
        word_.exchange(kEmpty, std::memory_order_acquire);  // a permit is spent too
      } else {
        word_.store(kEmpty, std::memory_order_relaxed);  // consumes the permit (kNotified)
      }
    }
  }

  // Wakes the owner if it sleeps (kParked), marking the wake as one sent ahead of a call that
  // is expected soon; does nothing when the owner is awake or holds a permit. Any thread, on any
  // control block (a stale one included: the owner's waits all re-read their state). Returns
  // whether it woke a sleeper.
  bool Wake_Ahead() noexcept;

  // How far ahead a sweep has tasks woken and whether a wake ahead may be sent now: the
  // policy's (Spin_Policy::Wake_Ahead_Reach, Wake_Ahead_Allowed).
  static int Wake_Ahead_Reach() noexcept { return Spin_Policy::Wake_Ahead_Reach(); }
  static bool Wake_Ahead_Allowed() noexcept { return Spin_Policy::Wake_Ahead_Allowed(); }
  static constexpr int kMin_Cpus_To_Wake_Ahead = Spin_Policy::kMin_Cpus_To_Wake_Ahead;
  static constexpr int kMax_Wake_Ahead = Spin_Policy::kMax_Wake_Ahead;

  // Wakes ahead sent to a sleeper, and spins after such a wake that ended with the wait's state
  // ready (the call came): relaxed counts for benchmarks and tests, since the process started.
  struct Wake_Ahead_Counts {
    long Sent = 0;
    long Taken = 0;
  };
  static Wake_Ahead_Counts Wake_Ahead_Totals() noexcept;

  // The waker's half of Wait_Until, after its seq_cst store of the waiter's state: wakes the
  // owner only if it has announced that it sleeps. No write when the owner spins. Any thread.
  // Returns whether it woke a sleeper.
  bool Notify() noexcept {
    const std::uint32_t seen = word_.load(std::memory_order_seq_cst);
    if (seen != kParked && seen != kBlocked) return false;
    Unpark_Seen(seen);
    return true;
  }

  // Sets the partner hint for the owner's next Wait_Until. Call only from the owning task;
  // stores only a change (the hint shares the line that wakers read).
  void Set_Partner(Partner partner) noexcept {
    if (partner != partner_) partner_ = partner;
  }

  // Whether the owner's current entry call is part of a sweep (it announced the call of a task
  // further on before making this one): set by the owner before it hands a call over, stored
  // only when it changes; read by the acceptor when the rendezvous ends, on the line it reads
  // for Notify anyway. relaxed: a hint, which may be stale (even of a later call, or of a block
  // reused since) and steers only the acceptor's next spin.
  void Set_Sweeping(bool sweeping) noexcept {
    if (sweeping_.load(std::memory_order_relaxed) != sweeping) {
      sweeping_.store(sweeping, std::memory_order_relaxed);
    }
  }
  bool Sweeping() const noexcept { return sweeping_.load(std::memory_order_relaxed); }

  // Spins, within the bounds of the middle path, until ready() holds; returns ready(). For a
  // waiter that has one more thing to do before it may sleep (and would rather not do it). Call
  // only from the owning task.
  template <class Ready>
  bool Spin_Until(Ready ready) noexcept {
    return Spin_Policy::Timed_Spin(ready, Budget_Ns());
  }

  // The spin policy's running-task accounting, for the layer's callers (see spin_policy.h).
  static int Runnable_Tasks() noexcept { return Spin_Policy::Runnable_Tasks(); }
  static int Usable_Cpus() noexcept { return Spin_Policy::Usable_Cpus(); }

  // The policy's bounds of the spins (see spin_policy.h).
  static constexpr std::uint16_t kMin_Spin_Us = Spin_Policy::kMin_Spin_Us;
  static constexpr std::uint16_t kMax_Spin_Us = Spin_Policy::kMax_Spin_Us;
  static constexpr std::int64_t kLong_Spin_Ns = Spin_Policy::kLong_Spin_Ns;

 private:
  // States of word_.
  static constexpr std::uint32_t kEmpty = 0;        // no permit; owner not asleep
  static constexpr std::uint32_t kNotified = 1;     // a permit waits for the owner's next Park
  static constexpr std::uint32_t kParked = 2;       // the owner sleeps (or is about to) on the word
  static constexpr std::uint32_t kWoken_Ahead = 3;  // woken from kParked by Wake_Ahead()
  static constexpr std::uint32_t kBlocked = 4;      // as kParked, counted as blocked in the census

  std::int64_t Budget_Ns() const noexcept {
    return std::int64_t{Spin_Policy::Budget_Us(spin_budget_us_)} * 1000;
  }

  static void Count_Ahead_Taken() noexcept;
  // Counts the owner out of the census's awake tasks (the finding of a deadlock when that was
  // the last one), then sleeps until a waker has moved the word off kBlocked.
  void Sleep_Blocked() noexcept;
  // Unpark from `seen`, the word's value at the caller's last look (a CAS from it, else the loop).
  void Unpark_Seen(std::uint32_t seen) noexcept {
    if (seen != kBlocked &&
        word_.compare_exchange_strong(seen, kNotified, std::memory_order_release)) {
      if (seen == kParked) Wake_Sleeper();
      return;
    }
    Unpark_Slow(seen);
  }
  // Unpark's loop once the word was seen kBlocked or moved under its CAS (`seen` its value).
  void Unpark_Slow(std::uint32_t seen) noexcept;
  // Sleeps while the word is kParked, until `deadline` at the latest, counted as a sleep that ends
  // by itself (a spurious return is possible).
  void Sleep_Announced_Until(Parker_Pkg::Deadline deadline) noexcept;

  // Park's slow path; `parked` is the word's sleeping state, kParked or kBlocked.
  void Park_Slow(std::uint32_t parked) noexcept;
  void Wake_Sleeper() noexcept;

  // The word, the budget and the hints come first and take 8 bytes, so that the control block
  // can keep them on the line its wakers write anyway (see TCB_Type); the owner stores the budget
  // only when it changes.
  std::atomic<std::uint32_t> word_{kEmpty};
  std::uint16_t spin_budget_us_ = Spin_Policy::kFresh_Budget;  // the next adaptive spin's bound;
                                                               // owner only
  Partner partner_ = Partner::Running;               // the hint for the next Wait_Until; owner only
  std::atomic<bool> sweeping_{false};                // Set_Sweeping; written by the owner only
  [[no_unique_address]] Parker_Pkg::Parker parker_;  // how the owner sleeps on word_
};

}  // namespace rendezvous::Task_Waiter_Pkg

#endif  // RENDEZVOUS_INTERNAL_TASK_WAITER_H_
