/*
 * The census of awake tasks and the finding that every task waits for ever
 * (rendezvous/internal/task_census.h, task_waiter.h/.cc, deadlock_pkg.cc, task_life.cc).
 *
 * The census counts the tasks that run a body less those asleep in a wait that only another task
 * can end; the step that brings it to 0 finds the deadlock. Modelled: the waiter's word with the
 * counted sleep (BLOCKED) beside the uncounted one (PARKED: a timed wait, the activator's wait),
 * Wait_Until, Park_Slow (both kinds), Unpark and Unpark_Slow, Notify, Wake_Ahead, the timed wait,
 * Task_Started, Task_Ended after Complete_Task's wake, and the step that finds Awake == 0.
 *
 * Processes (tasks, each counted awake while it runs):
 *   Env     the environment task: activates T2 (the activator's wait, uncounted, until T2 has
 *           reported), calls T1's first entry (Wait_Until on done0), then waits for its master's
 *           dependents T1 and T2 (Park_Blocked while count > 0).
 *   T1      accepts the first call (Wait_Until on call1), ends it (done0, Notify), then waits at a
 *           second accept (Wait_Until on call1b); with `rescue` that call comes and T1 completes
 *           (count--, the master's wake when 0, then Task_Ended); without it nobody calls.
 *   T2      started by the activation (Task_Started, then its report and the activator's wake),
 *           then a timed wait (uncounted; ends by its deadline or by a stale wake), then completes.
 *   Ahead   one wake ahead at any moment, to Env (at its call's Wait_Until, its master's
 *           Park_Blocked or its uncounted Park: every kind of wait), then ends.
 *   Caller  with `rescue`: calls T1's second entry (call1b, Notify); then ends (a stale Unpark is
 *           a wake ahead here: the owner's condition is false when it comes).
 * `rescue` is chosen at the start: with it every task ends and no finding may be made; without
 * it Env and T1 wait for ever once the others have ended, and the finding must be made.
 *
 * Abstractions:
 * - As in waiter.pml: each atomic operation on a word or on the census is one step, all taken as
 *   sequentially consistent (the code's seq_cst pairs of state store and word load, and the RMWs
 *   on one word, whose order is total). The futex sleep is a blocking guard on the word's change;
 *   a spurious return of a BLOCKED sleep loops back at once in the code (the loop on kBlocked), so
 *   it adds nothing; a timed sleep may end at any moment (its deadline).
 * - The census is its Awake count (Running less Blocked): `awake--` is Block_Sleep, Reblock or
 *   Task_Ended, `awake++` Unblock or Task_Started. The Sleeping count steers only the spin policy,
 *   and the finding's re-read of the word only drops a finding.
 * - The finding's assertion is made at the step itself: no report may come from a step after
 *   which any task can still act, which is stronger than the code's re-read of the word.
 * - Master_Lock and the decrement rule are abstracted to an atomic count and the wake of the
 *   owner by the dependent that brings it to 0 (terminate.pml checks that rule).
 *
 * Properties:
 * - assertion at every finding: every task that has not ended is asleep in a counted sleep
 *   (BLOCKED, counted out) whose condition is false, and every other task has ended;
 * - assertions at a global stop (timeout): every task that has not ended sleeps in a counted
 *   sleep (counted out) whose condition is false (no wake lost, none left uncounted), and then
 *   the finding was made.
 *
 * Planted faults (-DPLANTED_FAULT=k):
 *   1  Unpark takes a BLOCKED owner out of its sleep first and counts it awake afterwards
 *      (exchange, then Unblock): the woken owner can run and block again before the count.
 *   2  A completing task leaves the census (Task_Ended) before its wake of its master.
 *   3  The activator's wait is counted (Park_Blocked in the activation): T2 not yet started.
 *   4  The timed wait is counted as blocked.
 *   5  Wait_Until, woken before it counted itself out (no sleep), forgets to take back the
 *      waker's count (no Undo_Unblock): the census stays too high and no finding is made.
 *   6  Park_Slow, back to BLOCKED after a wake ahead, does not count itself out again.
 *   7  The owner counts itself out before it announces BLOCKED (a waker then finds the word EMPTY
 *      and counts nothing).
 *   8  Notify wakes only a PARKED owner, as before the counted sleep: a BLOCKED one sleeps on.
 */

#define EMPTY       0
#define NOTIFIED    1
#define PARKED      2
#define WOKEN_AHEAD 3
#define BLOCKED     4

byte word[2];      /* the waiters of Env (0) and T1 (1); T2's timed wait has its own, t2_word */
byte t2_word = EMPTY;
bit counted_out[2];  /* ghost: the owner's Block_Sleep or Reblock has landed, no waker's Unblock since */
byte awake = 4;    /* Env, T1, Ahead, Caller; T2 from its start */
bit reported;
bit stopped;       /* set by Watch at a global stop: the sleepers leave to their ends */
bit rescue;

bit call1, call1b, done0;
byte pending = 1;  /* the activation's count */
byte count = 2;    /* the master's dependents T1, T2 */
byte env_phase;    /* 1 activation, 2 call, 3 master */
byte t1_phase;     /* 1 first accept, 2 second */
bit t2_started, t2_done, t1_done, ahead_done, caller_done, env_done;

#define env_cond  ((env_phase == 1 && pending == 0) || (env_phase == 2 && done0) || \
                   (env_phase == 3 && count == 0))
#define t1_cond   ((t1_phase == 1 && call1) || (t1_phase == 2 && call1b))
#define stuck(i, c)  (word[i] == BLOCKED && counted_out[i] && !(c))
#define all_stuck (stuck(0, env_cond) && (t1_done || stuck(1, t1_cond)) && t2_done && \
                   ahead_done && caller_done && !env_done)

/* The step that may bring Awake to 0: the finding, made at the step. */
inline found_if_zero() {
  if
  :: awake == 0 -> assert(all_stuck); reported = 1
  :: else -> skip
  fi
}

inline block(i) {
  atomic { awake--; counted_out[i] = 1; found_if_zero() }
}

/* Task_Ended: after the task's last wake. */
inline task_ended(done) {
  atomic { awake--; done = 1; found_if_zero() }
}

/* Unpark(i), with Unpark_Slow. */
inline unpark(i) {
  seen = word[i];
#if PLANTED_FAULT == 1
  atomic { seen = word[i]; word[i] = NOTIFIED; if :: seen == BLOCKED -> counted_out[i] = 0 :: else fi };
  if
  :: seen == BLOCKED -> awake++
  :: else -> skip
  fi
#else
  do
  :: seen != BLOCKED ->
     atomic {
       if
       :: word[i] == seen -> word[i] = NOTIFIED; break
       :: else -> seen = word[i]
       fi
     }
  :: seen == BLOCKED ->
     awake++;
     atomic {
       if
       :: word[i] == BLOCKED -> word[i] = NOTIFIED; counted_out[i] = 0; break
       :: else -> seen = word[i]
       fi
     };
     awake--   /* Undo_Unblock: this task is awake, the census stays above 0 */
  od;
#endif
  seen = 0  /* locals are cleared after use: they are no state of the code's */
}

/* Notify(i) after the waker's store of the state. */
inline notify(i) {
  if
#if PLANTED_FAULT == 8
  :: word[i] == PARKED -> unpark(i)
#else
  :: word[i] == PARKED || word[i] == BLOCKED -> unpark(i)
#endif
  :: else -> skip
  fi
}

inline wake_ahead(i) {
  seen = word[i];
  if
  :: seen == PARKED ->
     atomic { if :: word[i] == PARKED -> word[i] = WOKEN_AHEAD :: else fi }
  :: seen == BLOCKED ->
     awake++;
     atomic {
       if
       :: word[i] == BLOCKED -> word[i] = WOKEN_AHEAD; counted_out[i] = 0; seen = 99
       :: else -> skip
       fi
     };
     if
     :: seen != 99 -> awake--
     :: else -> skip
     fi
  :: else -> skip
  fi;
  seen = 0
}

/* Wait_Until(cond): the counted wait of a rendezvous. */
inline wait_until(i, cond) {
  do
  :: atomic { cond -> break }
  :: atomic { !(cond) && word[i] == EMPTY ->
#if PLANTED_FAULT == 7
       skip
     };
     block(i);
     word[i] = BLOCKED;
#else
       word[i] = BLOCKED
     };
#endif
     if
     :: atomic { cond -> slept = 0 }
     :: atomic { !(cond) -> slept = 1 }
     fi;
#if PLANTED_FAULT == 7
     skip;
#else
     if
     :: slept -> block(i)
     :: else -> skip
     fi;
#endif
     if
     :: slept -> (word[i] != BLOCKED || stopped);
        if
        :: stopped -> goto stop
        :: else -> skip
        fi
     :: else -> skip
     fi;
     atomic { woke = word[i]; word[i] = EMPTY };
#if PLANTED_FAULT != 5 && PLANTED_FAULT != 7
     if
     :: !slept && woke != BLOCKED -> awake--   /* Undo_Unblock */
     :: else -> skip
     fi;
#endif
     woke = 0;
     slept = 0
  :: atomic { !(cond) && word[i] != EMPTY -> word[i] = EMPTY }  /* a permit: consumed */
  od
}

/* Park() / Park_Blocked(): Park_Slow with the sleeping state `parked`. */
inline park(i, parked) {
  atomic {
    if
    :: word[i] == NOTIFIED -> word[i] = EMPTY; seen = 97  /* a permit: no sleep */
    :: else -> seen = 0
    fi
  };
  if
  :: seen == 0 ->
  atomic {
    if
    :: word[i] == EMPTY -> word[i] = parked
    :: else -> word[i] = EMPTY; seen = 97
    fi
  }
  :: else -> skip
  fi;
  if
  :: seen == 0 && parked == BLOCKED -> block(i)
  :: else -> skip
  fi;
  do
  :: seen == 97 -> break
  :: seen != 97 && (word[i] != parked || stopped) ->
     if
     :: stopped -> goto stop
     :: else -> skip
     fi;
     atomic {
       if
       :: word[i] == NOTIFIED -> word[i] = EMPTY; break
       :: word[i] == WOKEN_AHEAD -> word[i] = parked; seen = 98
       :: else -> seen = 0
       fi
     };
#if PLANTED_FAULT != 6
     if
     :: seen == 98 && parked == BLOCKED -> block(i)
     :: else -> skip
     fi;
#endif
     seen = 0
  od;
  seen = 0
}

proctype Env() {
  byte seen, woke;
  bit slept;
  /* activation: start T2, then wait for its report */
  env_phase = 1;
  t2_started = 1;
  do
  :: pending == 0 -> break
  :: else ->
#if PLANTED_FAULT == 3
     park(0, BLOCKED)
#else
     park(0, PARKED)
#endif
  od;
  /* the call of T1's first entry: accepted by the caller, then the wait for its end */
  env_phase = 2;
  call1 = 1;
  notify(1);
  wait_until(0, done0);
  /* the master's end */
  env_phase = 3;
  do
  :: count == 0 -> break
  :: else -> park(0, BLOCKED)
  od;
  env_done = 1;
stop:
  skip
}

proctype T1() {
  byte seen, woke;
  bit slept;
  t1_phase = 1;
  wait_until(1, call1);
  done0 = 1;
  notify(0);
  t1_phase = 2;
  wait_until(1, call1b);
  /* Complete_Task: leave the master, wake it when the count is 0; then Task_Ended */
#if PLANTED_FAULT == 2
  task_ended(t1_done);
  atomic { count--; seen = count };
  if
  :: seen == 0 -> unpark(0)
  :: else -> skip
  fi
#else
  atomic { count--; seen = count };
  if
  :: seen == 0 -> unpark(0)
  :: else -> skip
  fi;
  task_ended(t1_done)
#endif
stop:
  skip
}

proctype T2() {
  byte seen;
  (t2_started);
  awake++;  /* Task_Started, before the report */
  pending = 0;
  unpark(0);
  /* a timed wait: announce PARKED, sleep until woken or the deadline */
  atomic { if :: t2_word == EMPTY -> t2_word = PARKED :: else -> t2_word = EMPTY fi };
#if PLANTED_FAULT == 4
  atomic { awake--; found_if_zero() };
#endif
  if
  :: t2_word != PARKED -> skip
  :: true -> skip  /* the deadline */
  fi;
#if PLANTED_FAULT == 4
  awake++;
#endif
  t2_word = EMPTY;
  atomic { count--; seen = count };
  if
  :: seen == 0 -> unpark(0)
  :: else -> skip
  fi;
  task_ended(t2_done)
}

proctype Ahead() {
  byte seen;
  if
  :: wake_ahead(0)
  :: skip
  fi;
  task_ended(ahead_done)
}

proctype Caller() {
  byte seen;
  if
  :: rescue -> call1b = 1; notify(1)
  :: else -> skip
  fi;
  task_ended(caller_done)
}

/* A global stop: whatever can no longer move. If every task that has not ended is stuck in a
 * counted sleep, the finding must have been made. */
proctype Watch() {
  timeout ->
  assert(!all_stuck || reported);
  assert(env_done || stuck(0, env_cond));   /* no lost wake: a task that has not ended waits */
  assert(t1_done || stuck(1, t1_cond));     /* counted out, for a condition that is false */
  stopped = 1
}

init {
  if
  :: rescue = 1
  :: rescue = 0
  fi;
  atomic {
    run Env();
    run T1();
    run T2();
    run Ahead();
    run Caller();
    run Watch()
  }
}
