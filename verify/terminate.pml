/*
 * A selective accept's terminate alternative against its master's completion and the stop
 * request (rendezvous/internal/selective_accept_pkg.cc, master_pkg.cc, rendezvous_pkg.cc,
 * task_control.cc).
 *
 * Models RTS_Do_Select (pass 1 Choose_Queued, pass 2 Set_Acceptor_Terminable with its re-check
 * of the Accepted_Call slot, pass 3 Wait_For_Acceptance and Leave_Wait_For_Stop), the acceptance
 * rule with Cancel_Terminable_On_Acceptance, the decrement rule Set_Terminable_Already_Locked and
 * its inverse Cancel_Terminable_Already_Locked over a chain of three masters, Wait_For_Dependents
 * (steps 1 to 5, with Wait_Until_Count_Zero and Stop_Listed_Dependents), Stop_Dependents_At_Accept
 * (Stop_Listed_Dependents without the terminate alternatives), Request_Stop, a stopped
 * task's Complete_Open_Masters, and the completion of a task (Set_Uncallable_And_Purge,
 * Remove_Terminated_Dependent, Release_TCB).
 *
 * Processes (4 tasks):
 *   Env    - the environment task: owner of the default master D and of master M inside it;
 *            calls the server's entry 1 (push) once; then, once the client has made its calls,
 *            it may stop M's dependents waiting at accepts (Stop_Waiting_Dependents, whose
 *            stop reaches the server, terminable or not, at any point of its select); then it
 *            completes M (Finalize_Master).
 *   Srv    - a dependent of M: loops over a selective accept of entry 1 (push, open while it
 *            holds fewer than CAP items) and entry 2 (pop, open while it holds any), with an
 *            open terminate alternative, as the stack server does. It has entered a master of its
 *            own, MS, on which Sub depends, so its terminable state passes outward from MS to M.
 *   Sub    - a dependent of MS: the same server loop, never called; it is stopped by Srv when
 *            Srv, stopped in turn, completes MS on its way out.
 *   Client - a dependent of M: calls push, then pop, then ends its body; it races the master's
 *            completion, and its calls meet the server both queued and accepted at once.
 *
 * Abstractions, and why they are sound:
 * - The monitor locks and Master_Lock are atomic test-and-set locks (their spinning and sleeping
 *   change only how long a thread waits); the lock order is the code's, monitor before
 *   Master_Lock.
 * - A rendezvous wait (Wait_Until on the call's State, on Accepted_Call or Stop_Requested) is
 *   "block until the condition holds": each condition stays true until the waiter changes it and
 *   each waker stores it before waking (Notify, or Unpark for a stop request); waiter.pml checks
 *   that Wait_Until then neither loses the wake nor returns early. A master's own waits are
 *   Park loops on its counts: Park is "take the permit", Unpark "leave the permit"; Park may also
 *   return once without a permit (a stale permit), which the loops must tolerate.
 * - Call_Arrives_Soon (pass 2's spin) is one optional look at the Accepted_Call slot.
 * - Completion_Status, Status, the dependents' lists and the counts change only under
 *   Master_Lock, as in the code. A stop batch holds every listed dependent (kStop_Batch is 64).
 *   Finalize_Master's last hold of Master_Lock is merged with Wait_For_Dependents' (no
 *   finalisation actions run in between).
 * - Srv's entry into MS and Sub's creation and activation happened before Srv's first select:
 *   the model starts from that state.
 * - A call record lives in its caller's frame for the length of the call (rec_*).
 *
 * Properties:
 * - assertions: no count goes below 0; the enclosing master's count still holds its owner's
 *   share when M is left (a decrement never passes outward while M's owner waits); a master is
 *   left only after all its dependents, and theirs, have terminated; a stopped task runs no
 *   further statement (a server's body never runs after its master has decided to stop it) and
 *   runs its bodies only while it counts as non-terminable; one call per execution (INV2); no
 *   call of a non-terminable caller is refused;
 * - end states: nothing waits for ever (the masters' owners are woken, the servers stopped);
 * - LTL `master_left`: M is eventually left; `server_stopped`: a terminable server whose master's
 *   owner waits for its dependents is eventually terminated (weak fairness).
 *
 * Planted faults (-DPLANTED_FAULT=k):
 *   1  Set_Acceptor_Terminable applies the decrement rule twice (a terminable count decremented
 *      twice);
 *   2  the acceptance does not cancel the terminable state (no Cancel_Terminable_On_Acceptance);
 *   3  the master's task gives up Master_Lock between taking its own share out of the count and
 *      becoming Task_Wait (the last dependent's decrement then finds no waiting owner and passes
 *      outward);
 *   4  pass 2 counts the server out without looking again at the Accepted_Call slot under the lock;
 *   5  the acceptor's Current_Select_Info (and Open_Entries) is not cleared on acceptance;
 *   6  the inverse of the decrement rule stops at the first master (it does not pass outward
 *      when a count rises from 0 to 1);
 *   7  Leave_Wait_For_Stop does not cancel the terminable state (a server stopped by
 *      Stop_Dependents_At_Accept while counted out goes on to complete its own master as if it
 *      were counted);
 *   8  Set_Acceptor_Terminable drops the owner's wake that the decrement rule hands it (the wake
 *      is made after the locks are given up, so each caller must make it).
 *
 * The decrement rule does not wake the owner itself: it names the owner to wake (`wake`), and
 * its caller leaves the permit once it holds no lock (wake_after_unlock), as the code does. The
 * owner may have seen its count at 0 and gone on by then: the permit is then a stale one.
 */

#define NT 4
#define ENV 0
#define SRV 1
#define CLI 2
#define SUB 3

#define M  1
#define D  2
#define MS 3
#define ENCLOSING(m) ((m) == M -> D : ((m) == MS -> M : 0))
#define OWNER(m) ((m) == MS -> SRV : ENV)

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
short ntc[4];
byte status[NT];
byte completion[NT];
bit listed[NT];
bit counted[NT];
byte master_of[NT];
byte innermost[NT];
bit left;

/* each task's block: its monitor, guarded by mlock[t] */
bit mlock[NT];
bit callable[NT];
byte gen[NT];
bit csi[NT];
byte open[NT];
byte accepted[NT];    /* Accepted_Call: caller + 1; 0 is null */
bit stop_req[NT];
bit hint[NT];         /* Terminable_Hint */
chan q1[NT] = [2] of { byte };
chan q2[NT] = [2] of { byte };

/* call records, by caller */
byte rec_state[NT];
byte rec_entry[NT];
bit rec_err[NT];

bit permit[NT];
byte spurious = 1;
bit cli_done;         /* ghost: the client has made its calls */

#define HAS_DEPS(m) ((listed[SRV] && master_of[SRV] == (m)) || (listed[CLI] && master_of[CLI] == (m)) || (listed[SUB] && master_of[SUB] == (m)))

inline lock_ml() { atomic { ml == 0 -> ml = 1 } }
inline unlock_ml() { ml = 0 }
inline lock_mon(t) { atomic { mlock[t] == 0 -> mlock[t] = 1 } }
inline unlock_mon(t) { mlock[t] = 0 }

inline park(self) {
  atomic {
    if
    :: permit[self] -> permit[self] = 0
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
        :: status[OWNER(mm)] == TASK_WAIT -> wake = OWNER(mm) + 1; break
        :: else -> mm = ENCLOSING(mm)
        fi
     fi
  od
}

/* Requires no lock held: the wake the decrement rule named (locals wake). */
inline wake_after_unlock() {
  if
  :: wake > 0 -> permit[wake - 1] = 1; wake = 0
  :: else -> skip
  fi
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
        :: status[OWNER(mm)] == TASK_WAIT -> break
#if PLANTED_FAULT == 6
        :: else -> break
#else
        :: else -> mm = ENCLOSING(mm)
#endif
        fi
     fi
  od
}

/* Requires t's monitor lock held. */
inline cancel_on_acceptance(t) {
  if
  :: hint[t] ->
     hint[t] = 0;
     lock_ml();
     if
     :: status[t] == TERMINABLE -> cancel_terminable(innermost[t]); status[t] = RUNNABLE
     :: else -> skip
     fi;
     unlock_ml()
  :: else -> skip
  fi
}

/* Requires t's monitor lock held. */
inline accept_call_locked(t, c) {
#if PLANTED_FAULT != 5
  csi[t] = 0;
  open[t] = 0;
#endif
#if PLANTED_FAULT != 2
  cancel_on_acceptance(t);
#endif
  rec_state[c] = IN_RV;
  assert(accepted[t] == 0);
  accepted[t] = c + 1
}

/* RTS_Task_Entry_Call of entry e of t by task c (locals err, mm). */
inline entry_call(c, t, e) {
  atomic { rec_state[c] = NOT_STARTED; rec_entry[c] = e; rec_err[c] = 0 }
  err = 0;
  lock_mon(t);
  if
  :: gen[t] != 1 || !callable[t] -> err = 1
  :: else ->
     if
     :: csi[t] && (open[t] & (1 << (e - 1))) -> accept_call_locked(t, c)
     :: else ->
        if
        :: e == 1 -> q1[t]!c
        :: else -> q2[t]!c
        fi;
        rec_state[c] = QUEUED
     fi
  fi;
  unlock_mon(t);
  if
  :: !err -> (rec_state[c] == COMPLETED); err = rec_err[c]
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
     :: !term -> set_terminable(master_of[t])
     :: else -> skip
     fi
  :: else -> skip
  fi;
  status[t] = TERMINATED
}

/* Finalize_Master(m) by its owner `self`: Wait_For_Dependents(m), then m is left (locals mm, d,
   batch, gs). */
inline finalize_master(m, self) {
  lock_ml();
  if
  :: HAS_DEPS(m) ->                                       /* step 1 */
     if
     :: ntc[m] > 1 ->                                     /* step 3 */
        ntc[m]--;
#if PLANTED_FAULT == 3
        unlock_ml();
        lock_ml();
#endif
        status[self] = TASK_WAIT;
        do
        :: ntc[m] > 0 -> unlock_ml(); park(self); lock_ml()
        :: else -> break
        od;
        status[self] = RUNNABLE;
        ntc[m]++
     :: else -> skip
     fi;
     if
     :: HAS_DEPS(m) ->
        /* step 4: Stop_Listed_Dependents, one batch */
        for (d : 1 .. NT - 1) {
          batch[d] = 0;
          if
          :: listed[d] && master_of[d] == m ->
             completion[d] = IN_SELECT;
             if
             :: status[d] == TERMINABLE -> cancel_terminable(innermost[d]); status[d] = RUNNABLE
             :: else -> skip
             fi;
             batch[d] = 1;
             gs[d] = gen[d]
          :: else -> skip
          fi
        }
        unlock_ml();
        for (d : 1 .. NT - 1) {                           /* Request_Stop, then Unpark */
          if
          :: batch[d] ->
             lock_mon(d);
             if
             :: gen[d] == gs[d] -> callable[d] = 0; stop_req[d] = 1
             :: else -> skip
             fi;
             unlock_mon(d)
          :: else -> skip
          fi
        }
        lock_ml();
        ntc[m]--;                                        /* step 5 */
        status[self] = TASK_WAIT;
        do
        :: ntc[m] > 0 || HAS_DEPS(m) -> unlock_ml(); park(self); lock_ml()
        :: else -> break
        od;
        status[self] = RUNNABLE;
        ntc[m] = 1
     :: else -> skip
     fi
  :: else -> skip
  fi;
  /* m is left */
  for (d : 1 .. NT - 1) { assert(master_of[d] != m || status[d] == TERMINATED) }
  ntc[m] = 0;
  innermost[self] = ENCLOSING(m);
  unlock_ml()
}

/* Stop_Dependents_At_Accept(m): Stop_Listed_Dependents(m, at_terminate = false), one batch; the
   generation read under Master_Lock, Request_Stop under the dependent's monitor lock alone. */
inline stop_dependents_at_accept(m) {
  lock_ml();
  for (d : 1 .. NT - 1) {
    batch[d] = 0;
    if
    :: listed[d] && master_of[d] == m -> batch[d] = 1; gs[d] = gen[d]
    :: else -> skip
    fi
  }
  unlock_ml();
  for (d : 1 .. NT - 1) {
    if
    :: batch[d] ->
       lock_mon(d);
       if
       :: gen[d] == gs[d] -> callable[d] = 0; stop_req[d] = 1
       :: else -> skip
       fi;
       unlock_mon(d)
    :: else -> skip
    fi
  }
}

proctype Env() {
  bit err;
  byte mm, d;
  bit batch[NT];
  byte gs[NT];
  entry_call(ENV, SRV, 1);
  if
  :: cli_done -> stop_dependents_at_accept(M)   /* Stop_Waiting_Dependents, once nobody calls */
  :: true -> skip
  fi;
  finalize_master(M, ENV);
  assert(status[SUB] == TERMINATED);
  assert(ntc[D] == 1);
  left = 1
}

proctype Server(byte t) {
  byte items, c, mm, mask, d, wake;
  bit acc, term;
  bit batch[NT];
  byte gs[NT];
  do
  :: mask = (items < CAP -> 1 : 0) | (items > 0 -> 2 : 0);
     /* RTS_Do_Select, pass 1 */
     lock_mon(t);
     if
     :: stop_req[t] -> unlock_mon(t); goto stopped
     :: else -> skip
     fi;
     csi[t] = 1;
     open[t] = mask;
     acc = 0;
     if
     :: (mask & 1) && len(q1[t]) > 0 -> q1[t]?c; accept_call_locked(t, c); acc = 1
     :: else ->
        if
        :: (mask & 2) && len(q2[t]) > 0 -> q2[t]?c; accept_call_locked(t, c); acc = 1
        :: else -> skip
        fi
     fi;
     unlock_mon(t);
     /* pass 2 */
     if
     :: !acc ->
        if
        :: accepted[t] != 0 -> skip                      /* Call_Arrives_Soon saw it */
        :: true ->
           lock_mon(t);
#if PLANTED_FAULT == 4
           if
           :: true ->
#else
           if
           :: accepted[t] == 0 ->
#endif
              lock_ml();
              if
              :: completion[t] == IN_SELECT -> skip
              :: else ->
                 set_terminable(innermost[t]);
#if PLANTED_FAULT == 1
                 set_terminable(innermost[t]);
#endif
                 status[t] = TERMINABLE;
                 hint[t] = 1
              fi;
              unlock_ml()
           :: else -> skip
           fi;
           unlock_mon(t);
#if PLANTED_FAULT == 8
           wake = 0
#else
           wake_after_unlock()
#endif
        fi
     :: else -> skip
     fi;
     /* pass 3: Wait_For_Acceptance */
     (accepted[t] != 0 || stop_req[t]);
     if
     :: accepted[t] == 0 ->                              /* Leave_Wait_For_Stop */
        lock_mon(t);
        if
        :: accepted[t] != 0 -> unlock_mon(t)
        :: else ->
           csi[t] = 0;
           open[t] = 0;
#if PLANTED_FAULT != 7
           cancel_on_acceptance(t);
#endif
           unlock_mon(t);
           goto stopped
        fi
     :: else -> skip
     fi;
     c = accepted[t] - 1;
     accepted[t] = 0;
     /* the chosen accept body and the end of the rendezvous: statements of the body */
     assert(completion[t] != IN_SELECT);
     assert(status[t] == RUNNABLE);
     assert(rec_state[c] == IN_RV);
     if
     :: rec_entry[c] == 1 -> assert(items < CAP); items++
     :: else -> assert(items > 0); items--
     fi;
     rec_state[c] = COMPLETED
  od;
stopped:
  /* Complete_Open_Masters: a master the body entered and left open */
  if
  :: innermost[t] != master_of[t] -> finalize_master(innermost[t], t)
  :: else -> skip
  fi;
  /* Complete_Task(Aborted): Set_Uncallable_And_Purge, then the master is left */
  lock_mon(t);
  callable[t] = 0;
  csi[t] = 0;
  open[t] = 0;
  do
  :: len(q1[t]) > 0 -> q1[t]?c; atomic { rec_err[c] = 1; rec_state[c] = COMPLETED }
  :: len(q2[t]) > 0 -> q2[t]?c; atomic { rec_err[c] = 1; rec_state[c] = COMPLETED }
  :: else -> break
  od;
  unlock_mon(t);
  lock_ml();
  completion[t] = ABORTED;
  remove_terminated_dependent(t);
  unlock_ml();
  wake_after_unlock();
  lock_mon(t);
  gen[t]++;                                              /* Release_TCB */
  unlock_mon(t)
}

proctype Client() {
  bit err, term;
  byte mm, wake;
  entry_call(CLI, SRV, 1);
  entry_call(CLI, SRV, 2);
  cli_done = 1;
  /* Complete_Task(Completed_Normally); it has no entries to purge */
  lock_ml();
  completion[CLI] = NORMAL;
  remove_terminated_dependent(CLI);
  unlock_ml();
  wake_after_unlock()
}

init {
  byte t;
  atomic {
    /* D entered by Init_Environment_TCB and M by RTS_Init_Master; Srv and Client activated as
       dependents of M; Srv has entered MS and activated Sub */
    ntc[D] = 1;
    ntc[M] = 3;
    ntc[MS] = 2;
    for (t : 0 .. NT - 1) { status[t] = RUNNABLE; callable[t] = 1; gen[t] = 1 }
    master_of[SRV] = M; innermost[SRV] = MS;
    master_of[CLI] = M; innermost[CLI] = M;
    master_of[SUB] = MS; innermost[SUB] = MS;
    innermost[ENV] = M;
    listed[SRV] = 1; counted[SRV] = 1;
    listed[CLI] = 1; counted[CLI] = 1;
    listed[SUB] = 1; counted[SUB] = 1;
    run Env();
    run Server(SRV);
    run Client();
    run Server(SUB)
  }
}

ltl master_left { <> left }
ltl server_stopped {
  [] ((status[SRV] == TERMINABLE && status[ENV] == TASK_WAIT) -> <> (status[SRV] == TERMINATED))
}
