/*
 * The monitor lock: a task's entry-monitor mutex on one futex word
 * (rendezvous/internal/monitor_lock.h, monitor_lock.cc).
 *
 * Models Monitor_Lock::lock (the fast CAS), Lock_Slow (the bounded spin's look and CAS, then the
 * exchange to CONTENDED and the futex sleep), try_lock and unlock (the exchange to FREE and
 * Wake_One), on a word with three states:
 *   FREE       not held;
 *   HELD       held, nobody sleeps on the word;
 *   CONTENDED  held, and a thread may sleep on the word: the unlock must wake one.
 *
 * Processes (3 threads): each takes the lock twice (lock, or a try_lock that may fail and is then
 * followed by a lock), holds it for one step and gives it back.
 *
 * Abstractions, and why they are sound:
 * - Every atomic operation on the word is one step under sequential consistency; lock acquires
 *   and unlock releases, and the word's modification order is total, which is all the protocol
 *   uses.
 * - The futex: Futex_Wait(word, CONTENDED) checks the word and goes to sleep in one step; it
 *   returns on a wake or, at most SPURIOUS times in a run, spuriously. Futex_Wake(word, 1) wakes
 *   one of the sleepers (any of them, nondeterministically), or none when nobody sleeps.
 * - The spin is one optional look at the word followed by its CAS; whether a spin is allowed at
 *   all (the spin policy) only removes that look.
 *
 * Properties:
 * - assertions: mutual exclusion (at most one holder), and the word is HELD or CONTENDED while
 *   the lock is held;
 * - end states: no thread sleeps for ever on a free lock (no lost wake-up);
 * - LTL `all_done`: every thread takes and gives back the lock both times (weak fairness).
 *
 * Planted faults (-DPLANTED_FAULT=k):
 *   1  unlock reads the word and stores FREE in two steps instead of one exchange;
 *   2  a thread woken from the futex takes the lock as HELD (an exchange to HELD), so the
 *      sleepers still on the word get no wake from its unlock;
 *   3  the spin takes the lock with a plain store of HELD after seeing FREE, instead of a CAS;
 *   4  Lock_Slow's loop takes the lock with a CAS from FREE to HELD and otherwise sleeps on the
 *      value it saw, instead of the exchange to CONTENDED: the holder's unlock does not wake it.
 */

#define FREE      0
#define HELD      1
#define CONTENDED 2
#define NT 3
#define SPURIOUS 1

byte word = FREE;
bit sleeping[NT];
byte spurious = SPURIOUS;
byte holders;
byte done;

/* Futex_Wait(&word, v) by thread me. */
inline futex_wait(me, v) {
  atomic {
    if
    :: word == v -> sleeping[me] = 1
    :: else -> skip
    fi
  }
  atomic {
    if
    :: sleeping[me] == 0 -> skip
    :: spurious > 0 -> spurious--; sleeping[me] = 0
    fi
  }
}

/* Futex_Wake(&word, 1): one sleeper, any. */
inline futex_wake_one() {
  atomic {
    if
    :: sleeping[0] -> sleeping[0] = 0
    :: sleeping[1] -> sleeping[1] = 0
    :: sleeping[2] -> sleeping[2] = 0
    :: else -> skip
    fi
  }
}

/* Lock_Slow() by thread me. */
inline lock_slow(me, old) {
  if
#if PLANTED_FAULT == 3
  :: word == FREE -> word = HELD                  /* the spin saw it free, then a store */
#else
  :: atomic { word == FREE -> word = HELD }       /* the spin saw it free; its CAS won */
#endif
  :: true ->                                      /* the spin gave up (or none was allowed) */
     do
#if PLANTED_FAULT == 4
     :: atomic { old = word; if :: word == FREE -> word = HELD :: else -> skip fi } ->
        if
        :: old == FREE -> break
        :: else -> futex_wait(me, old)
        fi
#else
     :: atomic { old = word; word = CONTENDED } -> /* exchange(kContended) */
        if
        :: old == FREE -> break
        :: else -> futex_wait(me, CONTENDED)
        fi
#endif
     od;
#if PLANTED_FAULT == 2
     word = HELD;
#endif
     skip
  fi
}

/* lock(): the fast CAS, else Lock_Slow. */
inline lock(me, old) {
  if
  :: atomic { word == FREE -> word = HELD }
  :: atomic { word != FREE -> skip } -> lock_slow(me, old)
  fi
}

/* unlock(): exchange(kFree); Wake_One if it was CONTENDED. */
inline unlock(old) {
#if PLANTED_FAULT == 1
  old = word;
  word = FREE;
#else
  atomic { old = word; word = FREE }
#endif
  if
  :: old == CONTENDED -> futex_wake_one()
  :: else -> skip
  fi
}

proctype Thread(byte me) {
  byte old, k;
  for (k : 1 .. 2) {
    if
    :: lock(me, old)
    :: atomic { word == FREE -> word = HELD }         /* try_lock that succeeds */
    :: atomic { word != FREE -> skip } -> lock(me, old)  /* try_lock that fails, then lock */
    fi;
    atomic { holders++; assert(holders == 1 && word != FREE) };
    holders--;
    unlock(old)
  };
  done++
}

init {
  atomic {
    run Thread(0);
    run Thread(1);
    run Thread(2)
  }
}

ltl all_done { <> (done == NT) }
