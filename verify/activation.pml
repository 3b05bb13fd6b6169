/*
 * Activation: the activation list's count of pending reports, Some_Activation_Failed, the start
 * tree and the activator's wait (rendezvous/internal/task_activation_pkg.cc, task_control.cc, task_life.cc).
 *
 * Models RTS_Activate_Tasks (Bind, which fills the activator's roots and each task's
 * Start_Share; the store of Pending_Count; Mark_Runnable; Start_Share of the roots; the wait
 * while Pending_Count > 0), Start_Thread and the task envelope's wait at its start word
 * (Wait_At_Start_Word, Wake_At_Start_Word, futex backend), Start_Own_Share, and Report_Activation
 * as made by RTS_Activation_Succeeded or by Complete_Task for a task that fails before its
 * report.
 *
 * Processes (6 tasks): the activator and the N = 5 tasks of one list. The activator starts
 * tasks 0 and 1; task 0 starts 2 and 3, task 1 starts 4. Each task may fail before its report
 * (an error in its declarations) or report success; the choice is free, so every mix of
 * failures is checked. Every task then completes (Complete_Task, whatever way its body ended),
 * which reports once more with failed = true: a no-op for a task that has reported, since its
 * first report cleared its link to the list (T->Activation, `bound`).
 *
 * Abstractions, and why they are sound:
 * - Atomic operations are single steps under sequential consistency. The count is an atomic
 *   decremented with acq_rel and read with acquire, so each report's earlier writes (the failure
 *   flag) are visible to the activator once it reads 0; the start word is stored with release
 *   and read with acquire. Interleaving covers every order these permit.
 * - The wait at the start word is "block until the word is RUN": Futex_Wait checks the word and
 *   sleeps in one step, and Start_Thread wakes after its store, so the wait cannot sleep through
 *   the start (the same pairing as in waiter.pml); a spurious return only loops.
 * - The activator's Park loop: Park is "take the permit" (or return once without one, a stale
 *   permit), Unpark "leave the permit"; waiter.pml checks Park and Unpark themselves.
 * - The activation lock guards only the failure flag and is held for that one store: its hold is
 *   one atomic step. Master_Lock's hold in Mark_Runnable is one atomic step too (nothing else
 *   takes it in this model). A report's read of the list's Activator and its decrement are one
 *   step: the list cannot die between them, since the count is not yet 0.
 * - Bind runs on the activator alone before any task starts: one deterministic step.
 *
 * Properties:
 * - assertions: every task is started exactly once (a second start could reach a block that
 *   has been released and reused); a task starts only once it is Runnable and counted in its
 *   master; no report finds the count already at 0; the activator returns only after every task
 *   has reported, and raises TASKING_ERROR exactly when some task failed; no report touches the
 *   activation list (in the activator's frame) after the activator has returned;
 * - end states: nothing waits for ever (every task is started, the activator is woken);
 * - LTL `activator_returns`: the activator eventually returns (weak fairness).
 *
 * Planted faults (-DPLANTED_FAULT=k):
 *   1  Report_Activation reads the list's Activator after its decrement of the count;
 *   2  Bind's sharer does not move on to the next task (a share is overwritten);
 *   3  a task starts its share after its report, from its body, so a task that fails first never
 *      starts it;
 *   4  the activator stores Pending_Count after starting the roots;
 *   5  a failure report sets Some_Activation_Failed after its decrement of the count;
 *   6  Report_Activation does not clear the task's activation link, so the report made by
 *      Complete_Task counts the task a second time (and may touch the dead list).
 */

#define N 5
#define FAN 2
#define NONE 255

#define WAIT 0
#define RUN  1

#define UNACTIVATED 0
#define RUNNABLE    1

byte start_word[N];
byte share[N * FAN];
byte roots[FAN];
bit bound[N];          /* T->Activation: the task still has to report */
byte status[N];
bit counted[N];

short pending;         /* Pending_Count */
bit failed_flag;       /* Some_Activation_Failed; Guarded by the activation lock */
bit list_dead;         /* the activator has returned: its frame, the list, is gone */
bit permit_act;
byte spurious = 1;

bit any_failed;        /* ghost: some task chose to fail */
bit reported[N];       /* ghost */
bit returned;


inline start_thread(t) {
  atomic { assert(start_word[t] == WAIT); start_word[t] = RUN }
}

/* Start_Share of the share at `base` (roots: the activator's; else a task's). */
inline start_share_of(sh0, sh1) {
  if
  :: sh0 != NONE ->
     start_thread(sh0);
     if
     :: sh1 != NONE -> start_thread(sh1)
     :: else -> skip
     fi
  :: else -> skip
  fi
}

/* Report_Activation(T, f): L = T->Activation; if null, return; T->Activation = nullptr (fault
 * 6: the link is left as it is). */
inline report(i, f) {
  if
#if PLANTED_FAULT == 6
  :: bound[i]
#else
  :: atomic { bound[i] -> bound[i] = 0 }
#endif
#if PLANTED_FAULT != 5
     if
     :: f -> failed_flag = 1   /* under the activation lock */
     :: else -> skip
     fi;
#endif
     atomic {
#if PLANTED_FAULT != 1
       assert(!list_dead);             /* reads L->Activator */
#endif
       old = pending;
       pending--;
       reported[i] = 1;
       assert(old >= 1)
     }
#if PLANTED_FAULT == 1
     assert(!list_dead);
#endif
#if PLANTED_FAULT == 5
     if
     :: f -> atomic { assert(!list_dead); failed_flag = 1 }
     :: else -> skip
     fi;
#endif
     if
     :: old == 1 -> permit_act = 1   /* Unpark the activator */
     :: else -> skip
     fi
  :: !bound[i] -> skip
  fi
}

proctype Task(byte i) {
  short old;
  bit f;
  /* Task_Envelope: wait to be started */
  atomic { start_word[i] == RUN -> assert(status[i] == RUNNABLE && counted[i]) }
#if PLANTED_FAULT != 3
  start_share_of(share[i * FAN], share[i * FAN + 1]);
#endif
  if
  :: f = 0                     /* RTS_Activation_Succeeded */
  :: f = 1; any_failed = 1     /* an error in its declarations: Complete_Task reports */
  fi;
  report(i, f);
#if PLANTED_FAULT == 3
  if
  :: !f -> start_share_of(share[i * FAN], share[i * FAN + 1])
  :: else -> skip
  fi;
#endif
  /* Complete_Task, at the end of the body (normal, raised or stopped) or after the failure:
   * Report_Activation(self, true), a no-op once reported. */
  report(i, 1)
}

proctype Activator() {
  byte t, sharer, filled;
  bit failed;
  /* Bind */
  d_step {
    sharer = NONE;
    filled = 0;
    roots[0] = NONE;
    roots[1] = NONE;
    t = 0;
    do
    :: t < N ->
       bound[t] = 1;
       share[t * FAN] = NONE;
       share[t * FAN + 1] = NONE;
       if
       :: filled == FAN ->
#if PLANTED_FAULT == 2
          sharer = (sharer == NONE -> 0 : sharer);
#else
          sharer = (sharer == NONE -> 0 : sharer + 1);
#endif
          filled = 0
       :: else -> skip
       fi;
       if
       :: sharer == NONE -> roots[filled] = t
       :: else -> share[sharer * FAN + filled] = t
       fi;
       filled++;
       t++
    :: else -> break
    od
  }
#if PLANTED_FAULT != 4
  pending = N;
#endif
  /* Mark_Runnable, under one hold of Master_Lock */
  d_step {
    t = 0;
    do
    :: t < N -> status[t] = RUNNABLE; counted[t] = 1; t++
    :: else -> break
    od
  }
  start_share_of(roots[0], roots[1]);
#if PLANTED_FAULT == 4
  pending = N;
#endif
  do
  :: pending > 0 ->
     atomic {
       if
       :: permit_act -> permit_act = 0
       :: spurious > 0 -> spurious--
       fi
     }
  :: else -> break
  od;
  failed = failed_flag;
  t = 0;
  do
  :: t < N -> assert(reported[t]); t++
  :: else -> break
  od;
  assert(failed == any_failed);
  atomic { list_dead = 1; returned = 1 }
}

init {
  byte i;
  atomic {
    i = 0;
    do
    :: i < N -> run Task(i); i++
    :: else -> break
    od;
    run Activator()
  }
}

ltl activator_returns { <> returned }
