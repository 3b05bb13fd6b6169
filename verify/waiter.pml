/*
 * The waiter's word: a task's one wait primitive (rendezvous/task_waiter.h, task_waiter.cc).
 *
 * Models Task_Waiter::Park, Park_Slow, Unpark, Wait_Until, Notify, Sleep_Announced and
 * Sleep_While_Parked (the futex backend), on a word with three states:
 *   EMPTY     no permit, the owner is not asleep;
 *   NOTIFIED  a permit waits for the owner's next Park (or ends its Wait_Until);
 *   PARKED    the owner sleeps on the word, or is about to.
 *
 * Processes (4 tasks):
 *   Owner   - the task that owns the waiter: a rendezvous wait (Wait_Until on done1, as a caller
 *             waits for its call's Completed), a permit wait (while (!flag2) Park(), as an
 *             activator or a master waits for its count), then a second Wait_Until (done3).
 *   Waker1  - stores done1, Notify(); later stores done3, Notify() (an acceptor ending two
 *             rendezvous: the seq_cst store of the state, then Notify).
 *   Waker2  - stores flag2, Unpark() (the last activation report, the decrement rule).
 *   Stale   - two Unpark()s at any moments: permits meant for an earlier wait, or sent to a block
 *             that has been reused (Request_Stop, a late Notify); they must never end a wait early.
 *
 * Abstractions, and why they are sound:
 * - Every atomic operation on the word is one Promela step; seq_cst and acquire/release loads,
 *   stores, exchanges and compare-and-swaps are all taken as sequentially consistent. The pairing
 *   the code relies on (a waker's seq_cst store of the state, then its seq_cst load of the word in
 *   Notify; the owner's seq_cst CAS to PARKED, then its seq_cst look at the state) is exactly a
 *   store/load pair under one total order, which is what Promela's interleaving gives. The
 *   relaxed store of EMPTY after a failed CAS follows an acquire by the same thread and is a
 *   step of its own.
 * - The futex: Futex_Wait(word, PARKED) checks the word and goes to sleep in one step, and sleeps
 *   until a Futex_Wake clears `sleeping`; it may also return without a wake (a spurious return),
 *   at most SPURIOUS times in a run, so that the liveness check is not defeated by endless
 *   spurious wakes, which the kernel does not produce. Futex_Wake wakes the one possible sleeper
 *   (only the owner sleeps on its word).
 * - Spins (Park_Slow's Spin, Wait_Until's adaptive spin, the partner hints) are extra looks at the
 *   word or at the state; a spin is modelled as one optional look, and a spin that gives up leads
 *   to the sleep path. More looks add no behaviour: a look only reads.
 * - The sleeper counters (g_sleepers) only steer the spin policy; they are left out.
 *
 * Properties:
 * - assertions: each wait returns only when its own condition holds (a stale permit or a
 *   spurious return never ends a wait early);
 * - end states: no lost wake-up (the owner never sleeps for ever once its condition holds);
 * - LTL `owner_done`: the owner finishes all three waits (weak fairness).
 *
 * Planted faults (-DPLANTED_FAULT=k):
 *   1  Wait_Until goes to sleep after announcing PARKED without looking at the state again (the
 *      waker's store and its look at the word then fall before the announcement).
 *   2  Notify looks at the word before the waker stores the state.
 *   3  Wait_Until trusts its wake: it returns after a sleep without reading the state again.
 *   4  Unpark reads the old word and stores NOTIFIED in two steps instead of one exchange.
 */

#define EMPTY    0
#define NOTIFIED 1
#define PARKED   2
#define SPURIOUS 2

byte word = EMPTY;
bit sleeping;
byte spurious = SPURIOUS;
bit done1, flag2, done3;
bit finished;

/* Futex_Wait(&word, PARKED): sleeps only if the word still is PARKED. */
inline futex_wait_parked() {
  atomic {
    if
    :: word == PARKED -> sleeping = 1
    :: else -> skip
    fi
  }
  atomic {
    if
    :: sleeping == 0 -> skip
    :: spurious > 0 -> spurious--; sleeping = 0
    fi
  }
}

inline futex_wake() {
  sleeping = 0
}

/* Unpark(): exchange(NOTIFIED); a futex wake if the owner was PARKED. */
inline unpark(old) {
#if PLANTED_FAULT == 4
  old = word;
  word = NOTIFIED;
#else
  atomic { old = word; word = NOTIFIED }
#endif
  if
  :: old == PARKED -> futex_wake()
  :: else -> skip
  fi
}

/* Notify(): the waker's half of Wait_Until, after its store of the state. */
inline notify(old) {
  if
  :: word == PARKED -> unpark(old)
  :: else -> skip
  fi
}

/* The waker's side of a rendezvous wait: the state, then Notify (fault 2: the other way). */
inline store_and_notify(flag, old) {
#if PLANTED_FAULT == 2
  if
  :: word == PARKED -> flag = 1; unpark(old)
  :: else -> flag = 1
  fi
#else
  flag = 1;
  notify(old)
#endif
}

/* Wait_Until(cond). The loop's top is both the fast path and the look after every wake. */
inline wait_until(cond, woke) {
  do
  :: cond -> break
  :: else ->
     if
     :: cond -> break        /* the spin saw it */
     :: true -> skip         /* the spin gave up (or none was allowed) */
     fi;
     if
     :: atomic { word == EMPTY -> word = PARKED } ->
#if PLANTED_FAULT == 1
        futex_wait_parked();
#else
        if
        :: !cond -> futex_wait_parked()
        :: else -> skip
        fi;
#endif
        atomic { woke = word; word = EMPTY }   /* a permit is spent too */
#if PLANTED_FAULT == 3
        break;
#endif
     :: atomic { word != EMPTY -> assert(word == NOTIFIED) } ->
        word = EMPTY                           /* consumes the permit */
     fi
  od
}

/* Park(): returns once a permit is there, and consumes it. */
inline park(old) {
  atomic { old = word; word = EMPTY }
  if
  :: old == NOTIFIED -> skip
  :: else ->
     if
     :: atomic { word == NOTIFIED -> word = EMPTY }   /* Spin() found the permit */
     :: true ->
        if
        :: atomic { word == EMPTY -> word = PARKED } ->
           do
           :: futex_wait_parked();
              if
              :: atomic { word == NOTIFIED -> word = EMPTY } -> break
              :: else -> skip
              fi
           od
        :: atomic { word != EMPTY -> assert(word == NOTIFIED) } ->
           word = EMPTY                                 /* a permit came meanwhile */
        fi
     fi
  fi
}

active proctype Owner() {
  byte old, woke;
  wait_until(done1, woke);
  assert(done1);
  do
  :: flag2 -> break
  :: else -> park(old)
  od;
  assert(flag2);
  wait_until(done3, woke);
  assert(done3);
  finished = 1
}

active proctype Waker1() {
  byte old;
  store_and_notify(done1, old);
  store_and_notify(done3, old)
}

active proctype Waker2() {
  byte old;
  flag2 = 1;
  unpark(old)
}

active proctype Stale() {
  byte old;
  unpark(old);
  unpark(old)
}

ltl owner_done { <> finished }
