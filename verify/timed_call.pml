/*
 * The timed and the conditional entry call against acceptance and the callee's completion
 * (rendezvous/internal/rendezvous_pkg.cc).
 *
 * Models RTS_Timed_Task_Entry_Call (the call queued or accepted at once, the wait for Completed
 * bounded by the deadline, the withdrawal under the callee's monitor lock when the call is still
 * queued, else the wait for Completed without a limit), RTS_Conditional_Task_Entry_Call (accepted
 * at once when the acceptor waits with the entry open, else nothing queued and false returned),
 * an untimed call (RTS_Task_Entry_Call) beside them, RTS_Simple_Accept with Dequeue_Locked and
 * Wait_For_Acceptance, End_Rendezvous and Set_Uncallable_And_Purge (the purged calls marked as
 * taken under the lock, completed with TASKING_ERROR after it).
 *
 * Processes (one acceptor with one entry, three callers of one call each):
 *   Acceptor  - runs simple accepts of its entry as long as it likes, then completes (with calls
 *               possibly still queued).
 *   Caller(0) - a timed call, whose deadline may pass at any moment of the hand-over.
 *   Caller(1) - an untimed call.
 *   Caller(2) - a conditional call.
 *
 * Abstractions, and why they are sound:
 * - The monitor lock is an atomic test-and-set, as in handover.pml.
 * - The deadline is a nondeterministic choice: the bounded wait may end at any moment before
 *   Completed is seen (the clock only says when). A wait that sees Completed returns at once.
 *   Wait_Until's pairing of the state store with the waker's Notify is waiter.pml's.
 * - The queue is a channel; the withdrawal's unlink from the middle of the queue is a random
 *   receive (??), which keeps the order of the rest.
 * - rec_no tells whether the caller's record is live (1) or dead (0, the caller has returned):
 *   every touch of a record by the acceptor is checked to be a touch of a live record.
 *
 * Properties:
 * - assertions: INV2 (the slot is empty when a call is accepted); a withdrawn call was never
 *   accepted and its body never ran; the conditional call that did not happen left nothing in the
 *   queue; a call that happened ran its body once, one refused never; no call is removed from
 *   the queue that is not in it; the acceptor touches only live records;
 * - end states: every call returns (the acceptor may wait for ever at an accept);
 * - LTL `calls_return`: every caller eventually returns, under weak fairness.
 *
 * Planted faults (-DPLANTED_FAULT=k):
 *   1  the withdrawal decides from a look at the state before it takes the lock (a withdrawal
 *      after acceptance);
 *   2  the purge leaves the purged calls marked as queued (a call removed twice);
 *   3  the conditional call queues its call when the acceptor does not wait, and returns;
 *   4  a timed caller whose deadline passed after acceptance returns without waiting for the end
 *      of the rendezvous.
 */

#define NC 3

#define NOT_STARTED 0
#define QUEUED      1
#define IN_RV       2
#define COMPLETED   3

bit mlock;
bit callable = 1;
bit csi;
byte accepted;             /* Accepted_Call: caller + 1; 0 is null */
chan q = [NC] of { byte };

byte rec_state[NC];
bit rec_live[NC];
bit rec_err[NC];
byte served[NC];
bit happened[NC];          /* what the caller learnt: the call happened (or raised) */
bit returned[NC];

inline lock() { atomic { mlock == 0 -> mlock = 1 } }
inline unlock() { mlock = 0 }

inline accept_call_locked(c) {
  csi = 0;
  rec_state[c] = IN_RV;
  assert(accepted == 0);
  accepted = c + 1
}

proctype Caller(byte c) {
  bit err, withdrawn, look;
  atomic { rec_live[c] = 1; rec_state[c] = NOT_STARTED }
  lock();
  if
  :: !callable -> err = 1
  :: else ->
     if
     :: csi -> accept_call_locked(c)
     :: else ->
        if
#if PLANTED_FAULT == 3
        :: c == 2 -> q!c; rec_state[c] = QUEUED; withdrawn = 1
#else
        :: c == 2 -> withdrawn = 1   /* the conditional call: nothing queued */
#endif
        :: else -> q!c; rec_state[c] = QUEUED
        fi
     fi
  fi;
  unlock();
  if
  :: err || withdrawn -> skip
  :: else ->
     if
     :: c == 0 ->
        /* the wait bounded by the deadline */
        if
        :: rec_state[c] == COMPLETED -> skip
        :: true ->   /* the deadline passed (before Completed was seen) */
#if PLANTED_FAULT == 1
           look = (rec_state[c] == QUEUED);
           lock();
           if
           :: look -> if :: q??[eval(c)] -> q??eval(c) :: else -> skip fi; withdrawn = 1
           :: else -> skip
           fi;
           unlock();
#else
           lock();
           if
           :: rec_state[c] == QUEUED ->
              assert(q??[eval(c)]);   /* removed only from the queue that holds it */
              q??eval(c);
              withdrawn = 1
           :: else -> skip
           fi;
           unlock();
#endif
#if PLANTED_FAULT == 4
           skip
#else
           if
           :: !withdrawn -> (rec_state[c] == COMPLETED)
           :: else -> skip
           fi
#endif
        fi
     :: else -> (rec_state[c] == COMPLETED)
     fi;
     err = rec_err[c]
  fi;
  atomic {
    if
    :: withdrawn -> assert(served[c] == 0 && rec_state[c] != IN_RV && rec_state[c] != COMPLETED)
    :: else -> happened[c] = 1; assert(err || served[c] == 1); assert(!err || served[c] == 0)
    fi;
    rec_live[c] = 0;
    returned[c] = 1
  }
}

active proctype Acceptor() {
  byte c;
  chan purged = [NC] of { byte };
  do
  :: lock();
     csi = 1;
     if
     :: len(q) > 0 -> q?c; accept_call_locked(c)
     :: else -> skip
     fi;
     unlock();
end_wait:
     (accepted != 0);
     c = accepted - 1;
     accepted = 0;
     assert(rec_live[c] && rec_state[c] == IN_RV);
     served[c]++;
     /* End_Rendezvous: the record read, then Completed */
     assert(rec_live[c]);
     rec_state[c] = COMPLETED
  :: true -> break
  od;
  /* Set_Uncallable_And_Purge */
  lock();
  callable = 0;
  csi = 0;
  do
  :: len(q) > 0 ->
     q?c;
#if PLANTED_FAULT != 2
     rec_state[c] = IN_RV;   /* taken: no withdrawal any more */
#endif
     purged!c
  :: else -> break
  od;
  unlock();
  do
  :: len(purged) > 0 ->
     purged?c;
     assert(rec_live[c]);
     rec_err[c] = 1;
     assert(rec_live[c]);
     rec_state[c] = COMPLETED
  :: else -> break
  od
}

init {
  atomic {
    run Caller(0);
    run Caller(1);
    run Caller(2)
  }
}

ltl calls_return { <> (returned[0] && returned[1] && returned[2]) }
