/*
 * Stop requests at simple accepts, nested accepts and the end of a task's open rendezvous, and
 * the reuse of a stopped task's block (rendezvous/internal/rendezvous_pkg.cc, task_control.cc,
 * master_pkg.cc, task_life.cc, tcb_pool.cc).
 *
 * Models Stop_Dependents_At_Accept (Stop_Listed_Dependents with at_terminate false: the
 * generation read under Master_Lock, then Request_Stop under the dependent's monitor lock
 * alone), Request_Stop with its generation check, RTS_Simple_Accept (the look at Stop_Requested
 * under the lock, Dequeue_Locked, Accept_Call_Locked), Wait_For_Acceptance with the stack of calls
 * in rendezvous and Leave_Wait_For_Stop, RTS_End_Of_Rendezvous and RTS_Except_End_Of_Rendezvous
 * (End_Rendezvous, Complete_Call_And_Wake: the error stored, then Completed), an Abort_Signal
 * leaving a nested accept (Run_Accept_Body lets it pass), the task's completion
 * (Set_Uncallable_And_Purge over the queues and the stack, Remove_Terminated_Dependent,
 * Release_TCB) and the reuse of the block by a new task (Allocate_TCB's Reset_Locked).
 *
 * Processes (5 tasks):
 *   Owner  - the owner of master M: a Stop_Dependents_At_Accept round over M (a Master_Scope's
 *            Stop_Waiting_Dependents), at any moment, then the stop round of M's completion
 *            (Wait_For_Dependents' step 4): a request of the second round may meet W's block
 *            after W, stopped by the first, has completed and the block gone to N.
 *   Block  - one control block and the tasks it holds in turn. First W, a dependent of M, with
 *            entries 1 and 2: accept 1 do (accept 2 do ... end; the body then ends normally or
 *            raises) end; then W completes, its block is released and taken by N, a new task
 *            that is no dependent of M, which accepts entry 1 once and completes.
 *   C1, C2 - callers of W's entries 1 and 2, through W's task object (generation 1).
 *   CN     - a caller of N's entry 1, through N's task object (generation 2): it calls once N
 *            exists.
 *
 * Abstractions, and why they are sound:
 * - The monitor lock and Master_Lock are atomic test-and-set locks; monitor before Master_Lock,
 *   never both here. Every wait is "block until its condition holds" (waiter.pml checks the
 *   waits, handover.pml the hand-over's Notify): the caller's Wait_Until(State == Completed), the
 *   acceptor's Wait_Until(Accepted_Call != null || Stop_Requested). Request_Stop's Unpark is
 *   therefore left out, as is any stray wake of the reused block: a wait re-reads its state.
 * - The master's counting and its owner's wait for W are terminate.pml's; here M is only W's
 *   listing (`listed`), which the owner reads under Master_Lock and W's completion clears.
 * - A call record is live from its caller's store of its fields to the caller's return (`live`);
 *   every touch of a record by the acceptor asserts it is live and holds the call taken.
 * - The stack of calls in rendezvous is an array (stk, sp) touched by its own task only, as in
 *   the code.
 *
 * Properties:
 * - assertions: INV2 (the Accepted_Call slot is empty when a call is accepted), INV3 (Open_Entries
 *   is 0 whenever Current_Select_Info is null, asserted at each call under the lock); each accept
 *   body runs at most once per call and only on a live record in rendezvous; a call returns
 *   normally only when its rendezvous was ended normally, with the body's error only when its
 *   body raised it, and with TASKING_ERROR only when its rendezvous was never ended; N, which no
 *   master stopped, serves CN's call (CN returns normally);
 * - end states: every call returns (a call accepted meanwhile or open in the stack is not lost).
 *
 * Planted faults (-DPLANTED_FAULT=k):
 *   1  Request_Stop skips its generation check (a stop sent to W reaches N, the block's new task);
 *   2  Reset_Locked does not clear Stop_Requested (W's request stops N);
 *   3  Stop_Listed_Dependents reads the dependent's generation after giving up Master_Lock (W
 *      may have completed and its block gone to N meanwhile, whose generation is then read);
 *   4  Set_Uncallable_And_Purge does not end the calls on the stack of calls in rendezvous (the
 *      outer call of a task stopped at a nested accept);
 *   5  RTS_Except_End_Of_Rendezvous stores Completed before the error (the caller may return
 *      without the error, and the store then hits a dead record);
 *   6  Wait_For_Acceptance puts the call in Call_In_Rendezvous without linking the open one
 *      (a nested accept loses the outer call).
 */

#define NC 3
#define C1 0
#define C2 1
#define CN 2

#define NOT_STARTED 0
#define QUEUED      1
#define IN_RV       2
#define COMPLETED   3

#define NONE    0
#define BODY    1   /* the error that left the accept body */
#define TASKING 2

/* the block, guarded by its monitor lock (mlock) */
bit mlock;
bit callable = 1;
byte gen = 1;
bit csi;
byte open;
byte accepted;            /* Accepted_Call: caller + 1; 0 is null */
bit stop_req;
chan q1 = [2] of { byte };
chan q2 = [1] of { byte };
byte stk[2];              /* Call_In_Rendezvous and its links: the block's own task only */
byte sp;
bit reused;               /* N has the block */

/* Master_Lock and M's list */
bit ml;
bit listed = 1;

/* call records, by caller */
byte rec_state[NC];
byte rec_err[NC];
bit live[NC];
/* ghosts */
bit ran[NC];              /* the accept body started */
bit ended[NC];            /* the acceptor ended the rendezvous (normally or with the error) */
bit raised[NC];           /* the body raised */

inline lock_mon() { atomic { mlock == 0 -> mlock = 1 } }
inline unlock_mon() { mlock = 0 }
inline lock_ml() { atomic { ml == 0 -> ml = 1 } }
inline unlock_ml() { ml = 0 }

/* Requires the monitor lock held. */
inline accept_call_locked(c) {
  csi = 0;                                  /* restores INV2 */
  open = 0;                                 /* restores INV3 */
  rec_state[c] = IN_RV;
  assert(accepted == 0);
  accepted = c + 1
}

/* Complete_Call_And_Wake(call, error): the error, then Completed (fault 5: the other way). */
inline complete_call(c, err) {
#if PLANTED_FAULT == 5
  atomic { assert(live[c]); rec_state[c] = COMPLETED };
  if
  :: err != NONE -> atomic { assert(live[c]); rec_err[c] = err }
  :: else -> skip
  fi
#else
  if
  :: err != NONE -> atomic { assert(live[c]); rec_err[c] = err }
  :: else -> skip
  fi;
  atomic { assert(live[c]); rec_state[c] = COMPLETED }
#endif
}

/* RTS_Task_Entry_Call of entry e through a task object of generation g. */
inline entry_call(c, g, e) {
  atomic { live[c] = 1; rec_state[c] = NOT_STARTED; rec_err[c] = NONE }
  err = NONE;
  lock_mon();
  assert(csi || open == 0);                 /* INV3 */
  if
  :: gen != g -> err = TASKING              /* "call on a task that has terminated" */
  :: gen == g && !callable -> err = TASKING /* "call on a task that has completed" */
  :: gen == g && callable ->
     if
     :: csi && (open & (1 << (e - 1))) -> accept_call_locked(c)
     :: else ->
        if
        :: e == 1 -> q1!c
        :: else -> q2!c
        fi;
        rec_state[c] = QUEUED
     fi
  fi;
  unlock_mon();
  if
  :: err == NONE -> (rec_state[c] == COMPLETED); err = rec_err[c]
  :: else -> skip
  fi;
  if
  :: err == NONE -> assert(ended[c] && !raised[c])
  :: err == BODY -> assert(ended[c] && raised[c])
  :: err == TASKING -> assert(!ended[c])
  fi;
  live[c] = 0
}

/* RTS_Simple_Accept(e) and Wait_For_Acceptance: sets c to the call, or abort (Abort_Signal). */
inline simple_accept(e, c, abort) {
  lock_mon();
  if
  :: stop_req -> unlock_mon(); abort = 1
  :: else ->
     csi = 1;
     open = 1 << (e - 1);
     if
     :: e == 1 && len(q1) > 0 -> q1?c; accept_call_locked(c)
     :: e == 2 && len(q2) > 0 -> q2?c; accept_call_locked(c)
     :: else -> skip
     fi;
     unlock_mon();
     (accepted != 0 || stop_req);           /* Wait_Until */
     if
     :: accepted == 0 ->                    /* Leave_Wait_For_Stop */
        lock_mon();
        if
        :: accepted != 0 -> unlock_mon()    /* served; the request stays */
        :: else ->
           csi = 0;
           open = 0;
           unlock_mon();
           abort = 1
        fi
     :: else -> skip
     fi;
     if
     :: !abort ->
        c = accepted - 1;
        accepted = 0;
#if PLANTED_FAULT == 6
        stk[0] = c;
        sp = 1
#else
        stk[sp] = c;                        /* call->Next_In_Rendezvous = Call_In_Rendezvous */
        sp++
#endif
     :: else -> skip
     fi
  fi
}

/* The start of an accept body, through the call's parameter block. */
inline body(c) {
  atomic { assert(live[c] && rec_state[c] == IN_RV && !ran[c]); ran[c] = 1 }
}

/* RTS_End_Of_Rendezvous / RTS_Except_End_Of_Rendezvous: the top of the stack (none: the
 * PROGRAM_ERROR "end of a rendezvous that is not open", which ends the body). */
inline end_rv(c, err) {
  if
  :: sp > 0 ->
     sp--;
     c = stk[sp];
     atomic { assert(live[c]); ended[c] = 1 };   /* End_Rendezvous reads the record */
     complete_call(c, err)
  :: else -> skip
  fi
}

/* Complete_Task's Set_Uncallable_And_Purge. */
inline purge(c) {
  lock_mon();
  callable = 0;
  csi = 0;
  open = 0;
  do
  :: len(q1) > 0 -> q1?c; pq!c
  :: len(q2) > 0 -> q2?c; pq!c
  :: else -> break
  od;
  unlock_mon();
  do
  :: len(pq) > 0 -> pq?c; complete_call(c, TASKING)
  :: else -> break
  od;
#if PLANTED_FAULT != 4
  do
  :: sp > 0 -> sp--; c = stk[sp]; complete_call(c, TASKING)
  :: else -> break
  od
#endif
}

/* Stop_Listed_Dependents(M, at_terminate): one batch, W alone. */
inline stop_round() {
  sent = 0;
  lock_ml();
  if
#if PLANTED_FAULT == 3
  :: listed -> sent = 1
#else
  :: listed -> g = gen; sent = 1          /* listed: not yet released */
#endif
  :: else -> skip
  fi;
  unlock_ml();
#if PLANTED_FAULT == 3
  g = gen;
#endif
  if
  :: sent ->                               /* Request_Stop(T, g) */
     lock_mon();
#if PLANTED_FAULT == 1
     callable = 0;
     stop_req = 1;
#else
     if
     :: gen == g -> callable = 0; stop_req = 1
     :: else -> skip
     fi;
#endif
     unlock_mon()
  :: else -> skip
  fi
}

proctype Owner() {
  byte g;
  bit sent;
  stop_round();    /* Stop_Dependents_At_Accept(M) */
  stop_round()     /* Wait_For_Dependents(M)'s step 4 (its counting is terminate.pml's) */
}

proctype Block() {
  byte c, c2, oc;
  bit abort;
  chan pq = [3] of { byte };
  /* W: accept 1 do accept 2 do ... end; ... end */
  simple_accept(1, c, abort);
  if
  :: !abort ->
     body(c);
     simple_accept(2, c2, abort);           /* an Abort_Signal passes the outer body */
     if
     :: !abort ->
        body(c2);
        end_rv(oc, NONE);
        if
        :: end_rv(oc, NONE)
        :: raised[c] = 1; end_rv(oc, BODY)  /* the error is raised again in W: its body ends */
        fi
     :: else -> skip
     fi
  :: else -> skip
  fi;
  /* Complete_Task */
  purge(oc);
  lock_ml();
  listed = 0;                               /* Remove_Terminated_Dependent */
  unlock_ml();
  lock_mon();
  gen++;                                    /* Release_TCB */
  unlock_mon();
  /* Allocate_TCB for N: Reset_Locked under the block's lock */
  lock_mon();
  callable = 1;
  csi = 0;
#if PLANTED_FAULT != 2
  stop_req = 0;
#endif
  accepted = 0;
  reused = 1;
  unlock_mon();
  /* N: accept 1 do ... end */
  abort = 0;
  simple_accept(1, c, abort);
  if
  :: !abort -> body(c); end_rv(oc, NONE)
  :: else -> skip
  fi;
  purge(oc)
}

proctype Caller(byte c; byte e) {
  byte err;
  entry_call(c, 1, e)
}

proctype Late_Caller() {
  byte err;
  reused;                                   /* N's task object exists */
  entry_call(CN, 2, 1);
  assert(err == NONE)                       /* nobody stopped N */
}

init {
  atomic {
    run Owner();
    run Block();
    run Caller(C1, 1);
    run Caller(C2, 2);
    run Late_Caller()
  }
}
