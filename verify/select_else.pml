/*
 * The selective accept's else part and delay alternative against callers
 * (rendezvous/internal/selective_accept_pkg.cc, rendezvous/internal/rendezvous_pkg.cc).
 *
 * Models RTS_Do_Select with an else part (pass 1, Choose_Queued, and the else part taken in the
 * same hold of the monitor lock, the registration cleared) and with a delay alternative (pass 1,
 * then Wait_For_Acceptance_Until: the wait bounded by the deadline, the look at the
 * Accepted_Call slot under the lock, the registration cleared when it is empty), the entry call
 * (accepted at once or queued) and the acceptor's completion (Set_Uncallable_And_Purge).
 *
 * Processes:
 *   Acceptor  - two selective accepts of its one entry, the first with an else part, the second
 *               with a delay alternative, a call accepted by either served; then it completes.
 *   Caller(c) - two callers of one untimed call each.
 *
 * Abstractions, and why they are sound: the lock and the waits as in timed_call.pml; the
 * deadline is a nondeterministic choice (the bounded wait may end at any moment before it sees
 * the slot filled).
 *
 * Properties:
 * - assertions: the else part is taken only when no call is queued and none accepted for the
 *   execution; the delay alternative only when no call was accepted for it; one call per accept
 *   (INV2); a call is served once and only while its record is live;
 * - end states: every call returns (none accepted for a select that has been left);
 * - LTL `calls_return`.
 *
 * Planted faults (-DPLANTED_FAULT=k):
 *   1  the else part is decided from a look at the queue made before the lock (taken while a
 *      call is queued);
 *   2  the else part clears the registration in a second hold of the lock, without a look at
 *      the slot (a call accepted in between is lost);
 *   3  the delay alternative is taken at the deadline without the look at the slot under the
 *      lock;
 *   4  the delay alternative leaves the registration in place (a later call is accepted for a
 *      select that is no longer waiting).
 */

#define NC 2

#define NOT_STARTED 0
#define QUEUED      1
#define IN_RV       2
#define COMPLETED   3

bit mlock;
bit callable = 1;
bit csi;
byte accepted;
chan q = [NC] of { byte };

byte rec_state[NC];
bit rec_live[NC];
bit rec_err[NC];
byte served[NC];
bit returned[NC];

inline lock() { atomic { mlock == 0 -> mlock = 1 } }
inline unlock() { mlock = 0 }

inline accept_call_locked(c) {
  csi = 0;
  rec_state[c] = IN_RV;
  assert(accepted == 0);
  accepted = c + 1
}

inline serve() {
  c = accepted - 1;
  accepted = 0;
  assert(rec_live[c] && rec_state[c] == IN_RV);
  served[c]++;
  assert(served[c] == 1);
  rec_state[c] = COMPLETED
}

proctype Caller(byte c) {
  bit err;
  atomic { rec_live[c] = 1; rec_state[c] = NOT_STARTED }
  lock();
  if
  :: !callable -> err = 1
  :: else ->
     if
     :: csi -> accept_call_locked(c)
     :: else -> q!c; rec_state[c] = QUEUED
     fi
  fi;
  unlock();
  if
  :: !err -> (rec_state[c] == COMPLETED); err = rec_err[c]
  :: else -> skip
  fi;
  atomic {
    assert(err || served[c] == 1);
    assert(!err || served[c] == 0);
    rec_live[c] = 0;
    returned[c] = 1
  }
}

active proctype Acceptor() {
  byte c;
  bit took, look;
  chan purged = [NC] of { byte };

  /* a selective accept with an else part */
#if PLANTED_FAULT == 1
  look = (len(q) == 0);
#endif
  lock();
  csi = 1;
#if PLANTED_FAULT == 1
  if
  :: look -> csi = 0; took = 1
  :: else ->
#endif
  if
  :: len(q) > 0 -> q?c; accept_call_locked(c)
  :: else ->
#if PLANTED_FAULT == 2
     unlock();
     lock();
     csi = 0;
     took = 1
#else
     assert(accepted == 0);
     csi = 0;
     took = 1
#endif
  fi;
#if PLANTED_FAULT == 1
  fi;
#endif
  atomic {
    unlock();
    assert(!took || (len(q) == 0 && accepted == 0))   /* the else part */
  }
  if
  :: !took -> (accepted != 0); serve()
  :: else -> skip
  fi;
  took = 0;

  /* a selective accept with a delay alternative */
  lock();
  csi = 1;
  if
  :: len(q) > 0 -> q?c; accept_call_locked(c)
  :: else -> skip
  fi;
  unlock();
  if
  :: accepted != 0 -> skip
  :: true ->   /* the deadline passed before the slot was seen filled */
     lock();
#if PLANTED_FAULT == 3
     csi = 0;
     took = 1;
#elif PLANTED_FAULT == 4
     if
     :: accepted == 0 -> took = 1
     :: else -> skip
     fi;
#else
     if
     :: accepted == 0 -> csi = 0; took = 1
     :: else -> skip
     fi;
#endif
     unlock();
  fi;
  if
  :: took -> assert(accepted == 0)   /* the delay alternative */
  :: else -> (accepted != 0); serve()
  fi;

  /* Set_Uncallable_And_Purge */
  lock();
  callable = 0;
  csi = 0;
  do
  :: len(q) > 0 -> q?c; rec_state[c] = IN_RV; purged!c
  :: else -> break
  od;
  unlock();
  do
  :: len(purged) > 0 ->
     purged?c;
     assert(rec_live[c]);
     rec_err[c] = 1;
     rec_state[c] = COMPLETED
  :: else -> break
  od
}

init {
  atomic {
    run Caller(0);
    run Caller(1)
  }
}

ltl calls_return { <> (returned[0] && returned[1]) }
