/*
 * A selective accept's terminate alternative against its master's completion and the stop
 * request (rendezvous/selective_accept.cc, master_pkg.cc, rendezvous.cc, task_control.cc).
 *
 * Models RTS_Do_Select (pass 1 Choose_Queued, pass 2 Set_Acceptor_Terminable with its re-check
 * of the Accepted_Call slot, pass 3 Wait_For_Acceptance and Leave_Wait_For_Stop), the acceptance
 * rule with Cancel_Terminable_On_Acceptance, the decrement rule Set_Terminable_Already_Locked and
 * its inverse Cancel_Terminable_Already_Locked over a chain of two masters, Wait_For_Dependents
 * (steps 1 to 5, with Wait_Until_Count_Zero and Stop_Listed_Dependents), Request_Stop, and the
 * completion of a task (Set_Uncallable_And_Purge, Remove_Terminated_Dependent, Release_TCB).
 *
 * Processes (3 tasks):
 *   Env    - the environment task: owner of the default master D and of master M inside it;
 *            calls the server's entry 1 (push) once, then completes M (Finalize_Master).
 *   Server - a dependent of M: loops over a selective accept of entry 1 (push, open while it
 *            holds fewer than CAP items) and entry 2 (pop, open while it holds any), with an
 *            open terminate alternative, as the stack server does.
 *   Client - a dependent of M: calls push, then pop, then ends its body; it races the master's
 *            completion, and its calls meet the server both queued and accepted at once.
 *
 * Abstractions, and why they are sound:
 * - The monitor lock and Master_Lock are atomic test-and-set locks (their spinning and sleeping
 *   change only how long a thread waits); the lock order is the code's, monitor before
 *   Master_Lock.
 * - A rendezvous wait (Wait_Until on the call's State, on Accepted_Call or Stop_Requested) is
 *   "block until the condition holds": each condition stays true until the waiter changes it and
 *   each waker stores it before waking (Notify, or Unpark for a stop request); waiter.pml checks
 *   that Wait_Until then neither loses the wake nor returns early. The master's own waits are
 *   Park loops on its counts: Park is "take the permit", Unpark "leave the permit"; Park may also
 *   return once without a permit (a stale permit), which the loops must tolerate.
 * - Call_Arrives_Soon (pass 2's spin) is one optional look at the Accepted_Call slot.
 * - Completion_Status, Status, the dependents' list and the counts change only under
 *   Master_Lock, as in the code. The stop batch holds both dependents (kStop_Batch is 64).
 * - A call record lives in its caller's frame for the length of the call (rec_*).
 *
 * Properties:
 * - assertions: no count goes below 0; the enclosing master's count still holds its owner's
 *   share when M is left (a decrement never passes outward while M's owner waits); the master leaves only after all its dependents have
 *   terminated; a stopped task runs no further statement (the server's body never runs after its
 *   master has decided to stop it) and runs its bodies only while it counts as non-terminable;
 *   one call per execution (INV2); no call of a non-terminable caller is refused;
 * - end states: nothing waits for ever (the master is woken, the server is stopped);
 * - LTL `master_left`: the master is eventually left; `server_stopped`: a terminable server whose
 *   master waits for its dependents is eventually terminated (weak fairness).
 *
 * Planted faults (-DPLANTED_FAULT=k):
 *   1  Set_Acceptor_Terminable applies the decrement rule twice (a terminable count decremented
 *      twice);
 *   2  the acceptance does not cancel the terminable state (no Cancel_Terminable_On_Acceptance);
 *   3  the master's task gives up Master_Lock between taking its own share out of the count and
 *      becoming Task_Wait (the last dependent's decrement then finds no waiting owner and passes
 *      outward);
 *   4  pass 2 counts the server out without looking again at the Accepted_Call slot under the lock;
 *   5  the acceptor's Current_Select_Info (and Open_Entries) is not cleared on acceptance.
 */

#define ENV 0
#define SRV 1
#define CLI 2

#define M 1
#define D 2
#define ENCLOSING(m) ((m) == M -> D : 0)

#define RUNNABLE   1
#define TASK_WAIT  2
#define TERMINABLE 3
#define TERMINATED 4

#define NOT_YET   0
#define NORMAL    1
#define IN_SELECT 2
#define ABORTED   3

#define NOT_STARTED 0
#define QUEUED      1
#define IN_RV       2
#define COMPLETED   3

#define CAP 2

/* Master_Lock and what it guards */
bit ml;
short ntc[3];
byte status[3];
byte completion[3];
bit listed[3];
bit counted[3];
bit left;

/* the server's block: its monitor, guarded by mlock_s */
bit mlock_s;
bit callable_s = 1;
byte gen_s = 1;
bit csi_s;
byte open_s;
byte accepted_s;      /* Accepted_Call: caller + 1; 0 is null */
bit stop_req_s;
bit hint_s;           /* Terminable_Hint */
chan q1 = [2] of { byte };
chan q2 = [2] of { byte };

/* call records, by caller */
byte rec_state[3];
byte rec_entry[3];
bit rec_err[3];

bit permit_env;
byte spurious = 1;

inline lock_ml() { atomic { ml == 0 -> ml = 1 } }
inline unlock_ml() { ml = 0 }
inline lock_s() { atomic { mlock_s == 0 -> mlock_s = 1 } }
inline unlock_s() { mlock_s = 0 }

inline park_env() {
  atomic {
    if
    :: permit_env -> permit_env = 0
    :: spurious > 0 -> spurious--
    fi
  }
}

/* Requires Master_Lock held. The decrement rule from m outward. */
inline set_terminable(m) {
  mm = m;
  do
  :: mm == 0 -> break
  :: else ->
     ntc[mm]--;
     assert(ntc[mm] >= 0);
     if
     :: ntc[mm] > 0 -> break
     :: else ->
        if
        :: status[ENV] == TASK_WAIT -> permit_env = 1; break
        :: else -> mm = ENCLOSING(mm)
        fi
     fi
  od
}

/* Requires Master_Lock held. Its inverse. */
inline cancel_terminable(m) {
  mm = m;
  do
  :: mm == 0 -> break
  :: else ->
     ntc[mm]++;
     if
     :: ntc[mm] != 1 -> break
     :: else ->
        if
        :: status[ENV] == TASK_WAIT -> break
        :: else -> mm = ENCLOSING(mm)
        fi
     fi
  od
}

/* Requires the server's monitor lock held. */
inline cancel_on_acceptance() {
  if
  :: hint_s ->
     hint_s = 0;
     lock_ml();
     if
     :: status[SRV] == TERMINABLE -> cancel_terminable(M); status[SRV] = RUNNABLE
     :: else -> skip
     fi;
     unlock_ml()
  :: else -> skip
  fi
}

/* Requires the server's monitor lock held. */
inline accept_call_locked(c) {
#if PLANTED_FAULT != 5
  csi_s = 0;
  open_s = 0;
#endif
#if PLANTED_FAULT != 2
  cancel_on_acceptance();
#endif
  rec_state[c] = IN_RV;
  assert(accepted_s == 0);
  accepted_s = c + 1
}

/* RTS_Task_Entry_Call on the server, by task t (locals err, mm). */
inline entry_call(t, e) {
  atomic { rec_state[t] = NOT_STARTED; rec_entry[t] = e; rec_err[t] = 0 }
  err = 0;
  lock_s();
  if
  :: gen_s != 1 || !callable_s -> err = 1
  :: else ->
     if
     :: csi_s && (open_s & (1 << (e - 1))) -> accept_call_locked(t)
     :: else ->
        if
        :: e == 1 -> q1!t
        :: else -> q2!t
        fi;
        rec_state[t] = QUEUED
     fi
  fi;
  unlock_s();
  if
  :: !err -> (rec_state[t] == COMPLETED); err = rec_err[t]
  :: else -> skip
  fi;
  assert(!err)
}

/* Requires Master_Lock held. Remove_Terminated_Dependent (locals term, mm). */
inline remove_terminated_dependent(t) {
  if
  :: counted[t] ->
     term = (status[t] == TERMINABLE);
     listed[t] = 0;
     counted[t] = 0;
     if
     :: !term -> set_terminable(M)
     :: else -> skip
     fi
  :: else -> skip
  fi;
  status[t] = TERMINATED
}

proctype Env() {
  bit err;
  byte mm, gs;
  bit batch_s;
  entry_call(ENV, 1);
  /* Finalize_Master(M): Wait_For_Dependents(M) */
  lock_ml();
  if
  :: listed[SRV] || listed[CLI] ->                        /* step 1 */
     if
     :: ntc[M] > 1 ->                                     /* step 3 */
        ntc[M]--;
#if PLANTED_FAULT == 3
        unlock_ml();
        lock_ml();
#endif
        status[ENV] = TASK_WAIT;
        do
        :: ntc[M] > 0 -> unlock_ml(); park_env(); lock_ml()
        :: else -> break
        od;
        status[ENV] = RUNNABLE;
        ntc[M]++
     :: else -> skip
     fi;
     if
     :: listed[SRV] || listed[CLI] ->
        /* step 4: Stop_Listed_Dependents, one batch */
        batch_s = 0;
        if
        :: listed[SRV] ->
           completion[SRV] = IN_SELECT;
           if
           :: status[SRV] == TERMINABLE -> cancel_terminable(M); status[SRV] = RUNNABLE
           :: else -> skip
           fi;
           batch_s = 1;
           gs = gen_s
        :: else -> skip
        fi;
        if
        :: listed[CLI] -> completion[CLI] = IN_SELECT   /* it has no accept to leave */
        :: else -> skip
        fi;
        unlock_ml();
        if
        :: batch_s ->                                    /* Request_Stop, then Unpark */
           lock_s();
           if
           :: gen_s == gs -> callable_s = 0; stop_req_s = 1
           :: else -> skip
           fi;
           unlock_s()
        :: else -> skip
        fi;
        lock_ml();
        ntc[M]--;                                        /* step 5 */
        status[ENV] = TASK_WAIT;
        do
        :: ntc[M] > 0 || listed[SRV] || listed[CLI] -> unlock_ml(); park_env(); lock_ml()
        :: else -> break
        od;
        status[ENV] = RUNNABLE;
        ntc[M] = 1
     :: else -> skip
     fi
  :: else -> skip
  fi;
  unlock_ml();
  /* M is left */
  lock_ml();
  ntc[M] = 0;
  assert(status[SRV] == TERMINATED && status[CLI] == TERMINATED);
  assert(ntc[D] == 1);
  left = 1;
  unlock_ml()
}

proctype Server() {
  byte items, c, mm, mask;
  bit acc, term;
  do
  :: mask = (items < CAP -> 1 : 0) | (items > 0 -> 2 : 0);
     /* RTS_Do_Select, pass 1 */
     lock_s();
     if
     :: stop_req_s -> unlock_s(); goto stopped
     :: else -> skip
     fi;
     csi_s = 1;
     open_s = mask;
     acc = 0;
     if
     :: (mask & 1) && len(q1) > 0 -> q1?c; accept_call_locked(c); acc = 1
     :: else ->
        if
        :: (mask & 2) && len(q2) > 0 -> q2?c; accept_call_locked(c); acc = 1
        :: else -> skip
        fi
     fi;
     unlock_s();
     /* pass 2 */
     if
     :: !acc ->
        if
        :: accepted_s != 0 -> skip                      /* Call_Arrives_Soon saw it */
        :: true ->
           lock_s();
#if PLANTED_FAULT == 4
           if
           :: true ->
#else
           if
           :: accepted_s == 0 ->
#endif
              lock_ml();
              if
              :: completion[SRV] == IN_SELECT -> skip
              :: else ->
                 set_terminable(M);
#if PLANTED_FAULT == 1
                 set_terminable(M);
#endif
                 status[SRV] = TERMINABLE;
                 hint_s = 1
              fi;
              unlock_ml()
           :: else -> skip
           fi;
           unlock_s()
        fi
     :: else -> skip
     fi;
     /* pass 3: Wait_For_Acceptance */
     (accepted_s != 0 || stop_req_s);
     if
     :: accepted_s == 0 ->                               /* Leave_Wait_For_Stop */
        lock_s();
        if
        :: accepted_s != 0 -> unlock_s()
        :: else ->
           csi_s = 0;
           open_s = 0;
           cancel_on_acceptance();
           unlock_s();
           goto stopped
        fi
     :: else -> skip
     fi;
     c = accepted_s - 1;
     accepted_s = 0;
     /* the chosen accept body and the end of the rendezvous: statements of the body */
     assert(completion[SRV] != IN_SELECT);
     assert(status[SRV] == RUNNABLE);
     assert(rec_state[c] == IN_RV);
     if
     :: rec_entry[c] == 1 -> assert(items < CAP); items++
     :: else -> assert(items > 0); items--
     fi;
     rec_state[c] = COMPLETED
  od;
stopped:
  /* Complete_Task(Aborted): Set_Uncallable_And_Purge, then the master is left */
  lock_s();
  callable_s = 0;
  csi_s = 0;
  open_s = 0;
  do
  :: len(q1) > 0 -> q1?c; atomic { rec_err[c] = 1; rec_state[c] = COMPLETED }
  :: len(q2) > 0 -> q2?c; atomic { rec_err[c] = 1; rec_state[c] = COMPLETED }
  :: else -> break
  od;
  unlock_s();
  lock_ml();
  completion[SRV] = ABORTED;
  remove_terminated_dependent(SRV);
  unlock_ml();
  lock_s();
  gen_s++;                                               /* Release_TCB */
  unlock_s()
}

proctype Client() {
  bit err, term;
  byte mm;
  entry_call(CLI, 1);
  entry_call(CLI, 2);
  /* Complete_Task(Completed_Normally); it has no entries to purge */
  lock_ml();
  completion[CLI] = NORMAL;
  remove_terminated_dependent(CLI);
  unlock_ml()
}

init {
  atomic {
    /* D entered by Init_Environment_TCB, M by RTS_Init_Master, both dependents activated */
    ntc[D] = 1;
    ntc[M] = 3;
    status[ENV] = RUNNABLE;
    status[SRV] = RUNNABLE;
    status[CLI] = RUNNABLE;
    listed[SRV] = 1; counted[SRV] = 1;
    listed[CLI] = 1; counted[CLI] = 1;
    run Env();
    run Server();
    run Client()
  }
}

ltl master_left { <> left }
ltl server_stopped {
  [] ((status[SRV] == TERMINABLE && status[ENV] == TASK_WAIT) -> <> (status[SRV] == TERMINATED))
}
