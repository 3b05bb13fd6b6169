/*
 * The end of a program: the wait for the tasks, the joins of their threads, and the end with
 * scopes abandoned by an error that no handler takes (program/program.cc, rendezvous/internal/tcb_pool.cc, task_life.cc,
 * master_pkg.cc).
 *
 * Models Run_Main_Procedure's two ends (the main procedure returns; or an error leaves it and
 * End_After_Report runs), Finalize_Default_Master with Reap_Threads (all_tasks_gone: the wait while
 * g_threads_out > 0; abandoned scopes: the wait while g_threads_ending > 0 or Runnable_Tasks() > 1),
 * Join_Pool_Threads, the task envelope's last steps (Run_Body's count of g_threads_ending,
 * Complete_Task, Task_Ended, Release_TCB and Recycle_TCB, the decrements of g_threads_ending and
 * g_threads_out), the sleeper count of a wait (Sleep_Announced) and, for the block's end,
 * Wait_For_Dependents with the decrement rule.
 *
 * Processes (3 tasks): the environment task running the matrix program's pattern, and two
 * workers. The environment task calls entry 1 of worker 1 and of worker 2 (the hand-out), then
 * entry 2 of each (the collect), then leaves the block (its master waits for both workers) and
 * ends. After any call it may instead meet an error that no handler takes (a write that fails):
 * it then goes straight to the end with its scopes abandoned. Each worker accepts entry 1, then
 * entry 2, then its body returns.
 *
 * Abstractions, and why they are sound:
 * - A rendezvous is reduced to what the end depends on: the caller accepts the call for the
 *   worker (`call`), the worker's wait ends once it sees it, and the caller waits until the worker
 *   has ended the rendezvous (`done`). Their pairing is checked in handover.pml and waiter.pml.
 *   What matters here is when a worker runs and when it counts as asleep: a wait that finds its
 *   call at once (the spin) never counts; otherwise the worker adds itself to g_sleepers, sleeps
 *   until the call comes, and takes itself out again only after it has woken.
 * - The counters are single steps each (fetch_add, fetch_sub, load), under sequential consistency;
 *   the code's relaxed orders could only add behaviours, except where the code relies on an
 *   order: the running count's decrement in Task_Ended is a release and the abandoned end's load
 *   of it an acquire, so a load that sees the decrement also sees the ending count raised before
 *   it, as here. The three loads of that loop's condition are three steps in the code's order
 *   (g_running_tasks and g_sleepers first; then, only when no other task runs, g_threads_ending).
 * - The abandoned end's wait also gives up after 100 ms; the model leaves the time bound out and
 *   checks what the wait guarantees when it ends by its condition.
 * - Master_Lock is an atomic test-and-set lock; the environment task's Park loop is "take the
 *   permit" (or return once without one).
 * - A thread that is joined has returned from its envelope: the join waits for that.
 *
 * Properties:
 * - assertions: at a normal end every worker's thread has been joined before the process ends; at
 *   any end no thread returns from its envelope after the environment task has decided to end the
 *   process without joining it (such a thread ends unjoined: a leaked thread);
 * - end states: nothing waits for ever, except workers asleep at an accept that nobody will call
 *   once the scopes have been abandoned (valid end states);
 * - LTL `program_ends`: the process ends (weak fairness).
 *

 *
 * Planted faults (-DPLANTED_FAULT=k):
 *   1  a task counts itself in g_threads_ending only after it has stopped counting as running;
 *   2  a thread takes itself out of g_threads_out before its block is back in the pool;
 *   3  the abandoned end waits only for g_threads_ending, not for tasks still running (a worker just
 *      released from its last rendezvous runs on unjoined);
 *   4  the abandoned end reads g_threads_ending before the running tasks (a worker that ends its
 *      body between the two reads counts as neither and runs on unjoined).
 */

#define NW 2

bit ml;
short ntc = 3;          /* master M: the environment task's share and the two workers */
bit env_waits;          /* status of the environment task is Task_Wait */
bit permit_env;
byte spurious = 1;

short running = 3;      /* g_running_tasks: the environment task and the two started workers */
short sleepers;         /* g_sleepers */
short ending;           /* g_threads_ending */
short out = NW;         /* g_threads_out */

byte call[NW + 1];      /* the entry whose call has been accepted for worker i */
byte done[NW + 1];      /* the entry whose rendezvous worker i has ended */
bit in_pool[NW + 1];
bit joined[NW + 1];
bit finished[NW + 1];   /* the thread has returned from its envelope */
bit abandoned;
bit exited;             /* the environment task has decided to end the process */

/* Runnable_Tasks(): g_running_tasks, then g_sleepers (fault 3: not looked at). */
inline read_runnable(r, s) {
#if PLANTED_FAULT == 3
  r = 1;
  s = 0
#else
  r = running;
  s = sleepers
#endif
}

inline lock_ml() { atomic { ml == 0 -> ml = 1 } }
inline unlock_ml() { ml = 0 }

proctype Worker(byte i) {
  byte e = 1;
  do
  :: e <= 2 ->
     /* Wait_For_Acceptance of entry e */
     if
     :: call[i] == e -> skip                 /* at once, or seen by the spin */
     :: else ->
        sleepers++;                          /* Sleep_Announced */
end_accept:
        (call[i] == e);                      /* the futex wake */
        sleepers--
     fi;
     done[i] = e;                            /* the accept body; End_Rendezvous */
     e++
  :: else -> break
  od;
  /* Run_Body's end */
#if PLANTED_FAULT != 1
  ending++;
#endif
  /* Complete_Task: the purge, then Remove_Terminated_Dependent under Master_Lock */
  lock_ml();
  ntc--;
  if
  :: ntc == 0 && env_waits -> permit_env = 1
  :: else -> skip
  fi;
  unlock_ml();
  running--;                                 /* Task_Ended */
#if PLANTED_FAULT == 1
  ending++;
#endif
  /* Release_TCB, Recycle_TCB, then the counts */
#if PLANTED_FAULT == 2
  ending--;
  out--;
  in_pool[i] = 1;
#else
  in_pool[i] = 1;
  ending--;
  out--;
#endif
  atomic { assert(!exited || joined[i]); finished[i] = 1 }
}

proctype Env() {
  byte i, k;
  short en, r, s;
  bit take[NW + 1];
  for (k : 1 .. 2) {
    for (i : 1 .. NW) {
      call[i] = k;                           /* accepted by the caller; Notify */
      (done[i] == k);                        /* the caller's Wait_Until(Completed) */
      if
      :: true -> skip
      :: abandoned = 1; goto the_end         /* an error that no handler takes */
      fi
    }
  }
  /* the block's end: Wait_For_Dependents(M), step 3 */
  lock_ml();
  if
  :: ntc > 1 ->
     ntc--;
     env_waits = 1;
     do
     :: ntc > 0 ->
        unlock_ml();
        atomic {
          if
          :: permit_env -> permit_env = 0
          :: spurious > 0 -> spurious--
          fi
        }
        lock_ml()
     :: else -> break
     od;
     env_waits = 0;
     ntc++
  :: else -> skip
  fi;
  unlock_ml();
the_end:
  /* Finalize_Default_Master (no dependents), then Reap_Threads */
  if
  :: !abandoned -> (out == 0)
  :: else ->
     do
#if PLANTED_FAULT != 4
     :: read_runnable(r, s);
        if
        :: r - s > 1 -> skip
        :: else ->
           en = ending;
           if
           :: en > 0 -> skip
           :: else -> break
           fi
        fi
#else
     :: en = ending;
        if
        :: en > 0 -> skip
        :: else ->
           read_runnable(r, s);
           if
           :: r - s > 1 -> skip
           :: else -> break
           fi
        fi
#endif
     od
  fi;
  /* Join_Pool_Threads: takes the blocks in the pool at one moment, then joins their threads */
  atomic {
    for (i : 1 .. NW) { take[i] = in_pool[i] }
  }
  for (i : 1 .. NW) {
    if
    :: take[i] -> (finished[i]); joined[i] = 1
    :: else -> skip
    fi
  }
  /* _exit(0) */
  exited = 1;
  if
  :: !abandoned -> assert(joined[1] && joined[2])
  :: else -> skip
  fi
}

init {
  atomic {
    run Env();
    run Worker(1);
    run Worker(2)
  }
}

ltl program_ends { <> exited }
