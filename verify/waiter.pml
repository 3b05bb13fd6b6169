/*
 * The waiter's word: a task's one wait primitive (rendezvous/task_waiter.h, task_waiter.cc).
 *
 * Models Task_Waiter::Park, Park_Slow, Unpark, Wait_Until, Notify, Wake_Ahead, Sleep_Announced
 * and Sleep_While_Parked (the futex backend), on a word with four states:
 *   EMPTY        no permit, the owner is not asleep;
 *   NOTIFIED     a permit waits for the owner's next Park (or ends its Wait_Until);
 *   PARKED       the owner sleeps on the word, or is about to;
 *   WOKEN_AHEAD  the owner was woken from PARKED by a wake ahead, and has not looked yet.
 *
 * Processes (5 tasks):
 *   Owner   - the task that owns the waiter: a rendezvous wait (Wait_Until on done1, as a caller
 *             waits for its call's Completed), a permit wait (while (!flag2) Park(), as an
 *             activator or a master waits for its count), then a second Wait_Until (done3).
 *   Waker1  - stores done1, Notify(); later stores done3, Notify() (an acceptor ending two
 *             rendezvous: the seq_cst store of the state, then Notify).
 *   Waker2  - stores flag2, Unpark() (the last activation report, the decrement rule).
 *   Stale   - two Unpark()s at any moments: permits meant for an earlier wait, or sent to a block
 *             that has been reused (Request_Stop, a late Notify); they must never end a wait early.
 *   Ahead   - two Wake_Ahead()s at any moments: a caller's announcement of a call to come, sent
 *             by that caller itself, which may reach the owner at a rendezvous wait (as meant), at
 *             its Park, or after the block was reused.
 *
 * Abstractions, and why they are sound:
 * - Every atomic operation on the word is one Promela step; seq_cst and acquire/release loads,
 *   stores, exchanges and compare-and-swaps are all taken as sequentially consistent. The pairing
 *   the code relies on (a waker's seq_cst store of the state, then its seq_cst load of the word in
 *   Notify; the owner's seq_cst CAS to PARKED, then its seq_cst look at the state) is exactly a
 *   store/load pair under one total order, which is what Promela's interleaving gives. The
 *   relaxed operations on the word (the store of EMPTY after a failed CAS, Wake_Ahead's load and
 *   CAS, Park_Slow's CAS back to PARKED) are read-modify-writes or stores on the one word, whose
 *   modification order is total whatever the ordering; what they publish nothing relies on (a
 *   wait re-reads its state with its own orders).
 * - The futex: Futex_Wait(word, PARKED) checks the word and goes to sleep in one step, and sleeps
 *   until a Futex_Wake clears `sleeping`; it may also return without a wake (a spurious return),
 *   at most SPURIOUS times in a run, so that the liveness check is not defeated by endless
 *   spurious wakes, which the kernel does not produce. Futex_Wake wakes the one possible sleeper
 *   (only the owner sleeps on its word); a wake issued after the owner's futex call returned
 *   early lands on the owner's next sleep, as with the kernel.
 * - Spins (Park_Slow's Spin, Wait_Until's adaptive spin, the long spin after a wake ahead, the
 *   partner hints) are extra looks at the word or at the state; a spin is modelled as one
 *   optional look, and a spin that gives up leads on. More looks add no behaviour: a look only
 *   reads. Whether a spin is allowed at all (the spin policy) only removes looks.
 * - The sleeper counters, the budget, the partner hint and the wake-ahead counts only steer the
 *   spin policy; they are left out.
 *
 * Properties:
 * - assertions: each wait returns only when its own condition holds (a stale permit, a wake
 *   ahead or a spurious return never ends a wait early); no wait starts with the word at
 *   WOKEN_AHEAD, and a failed announcement finds only NOTIFIED;
 * - progress (assertion): every round of a wait loop after its first is made by an event of
 *   another process or of the kernel (a permit or a wake ahead stored in the word, a futex wake
 *   that woke the owner, a spurious return) that came between the owner's look ending the
 *   previous round and its look ending this one. `event` records one since the last such look;
 *   a loop that goes round without one (a busy loop that never sleeps) fails the assertion. The
 *   first round of each wait is free (a permit left from before the wait), so a wait takes at
 *   most one round more than there are events;
 * - end states: no lost wake-up (the owner never sleeps for ever once its condition holds);
 * - LTL `owner_done`: the owner finishes all three waits (weak fairness).
 *
 * Planted faults (-DPLANTED_FAULT=k):
 *   1  Wait_Until goes to sleep after announcing PARKED without looking at the state again (the
 *      waker's store and its look at the word then fall before the announcement).
 *   2  Notify looks at the word before the waker stores the state.
 *   3  Wait_Until trusts its wake: it returns after a sleep without reading the state again.
 *   4  Unpark reads the old word and stores NOTIFIED in two steps instead of one exchange.
 *   5  Park_Slow goes back to PARKED after a wake ahead with a plain store instead of a CAS (an
 *      Unpark between its look and the store is overwritten: the permit and its wake are lost).
 *   6  Wake_Ahead stores WOKEN_AHEAD after its load of PARKED instead of a CAS (it overwrites a
 *      permit that came between the two).
 *   7  Wake_Ahead changes the word without the futex wake.
 *   8  Wait_Until, woken ahead, goes back to sleep as Park_Slow does (a CAS back to PARKED) without
 *      reading its state again: a Notify that found WOKEN_AHEAD did not wake it.
 *   9  Park_Slow returns on a wake ahead, leaving WOKEN_AHEAD in the word for the next wait.
 *  10  Wait_Until's failed announcement does not consume the permit (no store of EMPTY): the
 *      loop goes round without sleeping until the state is ready.
 */

#define EMPTY       0
#define NOTIFIED    1
#define PARKED      2
#define WOKEN_AHEAD 3
#define SPURIOUS 2

byte word = EMPTY;
bit sleeping;
byte spurious = SPURIOUS;
bit event;            /* an event since the last round of a wait loop */
bit done1, flag2, done3;
bit finished;

/* The owner's look that ends a round of a wait loop (the step that consumes what woke it):
 * records in `p` whether an event came since the previous such look, and starts a new window. */
inline take_event(p) {
  p = event;
  event = 0
}

/* The way back to the top of a wait loop: the round must have been made by an event. */
inline pay(p) {
  assert(p)
}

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
    :: spurious > 0 -> spurious--; sleeping = 0; event = 1
    fi
  }
}

/* Futex_Wake(&word, 1) (Wake_Sleeper). */
inline futex_wake() {
  atomic {
    if
    :: sleeping -> sleeping = 0; event = 1
    :: else -> skip
    fi
  }
}

/* Unpark(): exchange(NOTIFIED); a futex wake if the owner was PARKED. */
inline unpark(old) {
#if PLANTED_FAULT == 4
  old = word;
  atomic { word = NOTIFIED; event = 1 }
#else
  atomic { old = word; word = NOTIFIED; event = 1 }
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

/* Wake_Ahead(): a relaxed look for PARKED, then the CAS to WOKEN_AHEAD and the futex wake. */
inline wake_ahead() {
  if
  :: word == PARKED ->
#if PLANTED_FAULT == 6
     atomic { word = WOKEN_AHEAD; event = 1 };
     futex_wake()
#else
     if
     :: atomic { word == PARKED -> word = WOKEN_AHEAD; event = 1 } ->
#if PLANTED_FAULT != 7
        futex_wake()
#else
        skip
#endif
     :: atomic { word != PARKED -> skip }   /* the CAS failed */
     fi
#endif
  :: word != PARKED -> skip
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

/* Sleep_Announced (fault 8: a wake ahead sends the owner back to sleep without a look). */
inline sleep_announced(paid) {
#if PLANTED_FAULT == 8
  do
  :: futex_wait_parked();
     if
     :: atomic { word == WOKEN_AHEAD -> word = PARKED; take_event(paid) } -> pay(paid)
     :: atomic { word != WOKEN_AHEAD -> skip } -> break
     fi
  od
#else
  futex_wait_parked()
#endif
}

/* Wait_Until(cond). `woke` is woke_as. */
inline wait_until(cond, woke, paid) {
  assert(word != WOKEN_AHEAD);
  event = 1;                           /* the first round is free: a permit left from before */
  if
  :: cond -> skip                      /* if (ready()) return */
  :: else ->
     if
     :: cond -> skip                   /* the partner hint's spin saw it */
     :: true ->                        /* the spin gave up (or none was allowed) */
        do
        :: if
           :: atomic { word == EMPTY -> word = PARKED } ->
              if
#if PLANTED_FAULT == 1
              :: true -> sleep_announced(paid)
#else
              :: !cond -> sleep_announced(paid)
              :: else -> skip
#endif
              fi;
              atomic { woke = word; word = EMPTY; take_event(paid) }   /* a permit is spent too */
#if PLANTED_FAULT == 3
              break;
#endif
           :: atomic { word != EMPTY -> assert(word == NOTIFIED); woke = EMPTY; take_event(paid) } ->
#if PLANTED_FAULT != 10
              word = EMPTY                           /* consumes the permit */
#else
              skip
#endif
           fi;
           if
           :: cond -> break                          /* if (ready()) return */
           :: else ->
              if
              :: woke == WOKEN_AHEAD ->
                 if
                 :: cond -> break                    /* the long spin saw the call come */
                 :: true -> skip                     /* it ran out */
                 fi
              :: else -> skip
              fi
           fi;
           pay(paid)
        od
     fi
  fi
}

/* Park(): returns once a permit is there, and consumes it. */
inline park(old, paid) {
  assert(word != WOKEN_AHEAD);
  event = 1;
  atomic { old = word; word = EMPTY }
  if
  :: old == NOTIFIED -> skip
  :: else ->                                            /* Park_Slow */
     if
     :: atomic { word == NOTIFIED -> word = EMPTY }     /* Spin() found the permit; the CAS */
     :: true ->
        if
        :: atomic { word == EMPTY -> word = PARKED } ->
           do
           :: futex_wait_parked();
              atomic {
                old = word;
                if :: word == NOTIFIED -> word = EMPTY :: else -> skip fi;
                take_event(paid)
              }
              if
              :: old == NOTIFIED -> break
              :: old == WOKEN_AHEAD ->
#if PLANTED_FAULT == 9
                 break
#elif PLANTED_FAULT == 5
                 word = PARKED
#else
                 atomic { if :: word == WOKEN_AHEAD -> word = PARKED :: else -> skip fi }
#endif
              :: else -> skip
              fi;
              pay(paid)
           od
        :: atomic { word != EMPTY -> assert(word == NOTIFIED) } ->
           word = EMPTY                                 /* a permit came meanwhile */
        fi
     fi
  fi
}

active proctype Owner() {
  byte old, woke;
  bit paid;
  wait_until(done1, woke, paid);
  assert(done1);
  do
  :: flag2 -> break
  :: else -> park(old, paid)
  od;
  assert(flag2);
  wait_until(done3, woke, paid);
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

active proctype Ahead() {
  wake_ahead();
  wake_ahead()
}

ltl owner_done { <> finished }
