/*
 * The entry call's hand-over between a caller and the acceptor (rendezvous/internal/rendezvous_pkg.cc).
 *
 * Models RTS_Task_Entry_Call (the generation and Callable checks, accepting the call at once or
 * queueing it, the wait for Completed), Accept_Call_Locked, Dequeue_Locked, RTS_Simple_Accept,
 * Wait_For_Acceptance, RTS_Do_Select's pass 1 (Choose_Queued over two open entries),
 * RTS_End_Of_Rendezvous with End_Rendezvous and Complete_Call (the error, then Completed), and
 * the acceptor's completion: Set_Uncallable_And_Purge, Release_TCB (the Generation bump) and the
 * reuse of the block by a new task (Reset_Locked) that accepts on both entries in its turn.
 * Stop requests, nested accepts, the stack of calls in rendezvous and a body that raises are
 * stop.pml's.
 *
 * Processes (4 tasks, 2 entries, 2 calls each):
 *   Acceptor  - a task with entries 1 and 2 that runs simple accepts, each on an entry for which
 *               some caller has a call to make, or selective accepts of both entries while
 *               calls on both are to come, and may end its body at any accept (also with calls
 *               still queued); then it completes, is released, and its block is reused by a new
 *               task that accepts both entries (its own callers are not in the model: its wait
 *               for them is a valid end state).
 *   Caller(c) - three callers of two calls each, callers 0 and 2 on entries 1 then 2, caller 1
 *               on entries 2 then 1, each through a task object bound to the acceptor's first
 *               generation, with one call record in its frame, built again for each call.
 *
 * Abstractions, and why they are sound:
 * - The monitor lock is an atomic test-and-set (one step to take it when free, one to give it
 *   back): Monitor_Lock's spin and futex paths change only how long a thread waits for it.
 * - Every wait of a task is "block until its condition holds": the caller's Wait_Until(State ==
 *   Completed) and the acceptor's Wait_Until(Accepted_Call != null). Each condition, once true,
 *   stays true until the waiting task itself changes it, and every waker stores the state before
 *   its Notify; waiter.pml shows that Wait_Until then never sleeps through the wake and never
 *   returns before its condition holds. Notify, the partner hints and the spins are therefore
 *   left out.
 * - A call record is live from the caller's store of its fields to the caller's return; rec_no
 *   names the call the record holds (0: none), so every touch of a record by the acceptor is
 *   checked to be a touch of the call it took.
 * - Current_Select_Info and Open_Entries are `csi` and the bit mask `open` (a simple accept
 *   registers one entry, the selective accept both). Pass 2 and the terminate alternative are
 *   terminate.pml's; without a terminate alternative, pass 1 then pass 3 is what runs here. The
 *   spin hints' field (Caller_Cpu) is only read from the record; it is checked as a read of the
 *   live record. The caller's sweep hint is read from the caller's control block after
 *   Completed, like Notify's look at its word: a block is valid memory whatever task it holds,
 *   and a stale hint only steers one spin, so it is not a property here.
 * - The caller's Notify of the acceptor after its unlock may reach the acceptor's block after the
 *   acceptor has been released and the block reused: blocks are pooled and never freed, and a
 *   stray wake only makes a wait read its own state again, so it is not a property here.
 *
 * Properties:
 * - assertions: one call per accept (INV2: the Accepted_Call slot is empty when a call is
 *   accepted); INV3 (Open_Entries is 0 whenever Current_Select_Info is null) at every call,
 *   under the lock; an accept gets only a call of an entry it has open; a call returns normally
 *   only when its accept body ran exactly once and with TASKING_ERROR only when it never ran;
 *   the acceptor touches a call record only while that record still holds the call it took; no
 *   call made for the old task is served by the block's new task;
 * - end states: every call returns (none is left queued for ever or lost);
 * - LTL `queued_served`: every queued call is eventually completed (served while the acceptor
 *   keeps accepting, or refused by its completion), under weak fairness.
 *
 * Planted faults (-DPLANTED_FAULT=k):
 *   1  the completion's uncallable mark is set after the purge, in a second hold of the lock;
 *   2  the acceptor's Current_Select_Info (and Open_Entries) is not cleared on acceptance;
 *   3  End_Rendezvous reads the call record (its caller) after the store of Completed;
 *   4  the entry call skips the Generation check (a stale task object reaches the reused block);
 *   5  the simple accept does not take a call already queued: it only waits for new ones;
 *   6  the caller accepts its call at once whenever the acceptor waits, without looking at
 *      Open_Entries (Accepts_Now) for its entry.
 */

#define NC 3
#define NK 2

#define NOT_STARTED 0
#define QUEUED      1
#define IN_RV       2
#define COMPLETED   3

bit mlock;
bit callable = 1;
byte gen = 1;
bit csi;
byte open;
byte accepted;             /* Accepted_Call: caller + 1; 0 is null */
chan q1 = [NC] of { byte };
chan q2 = [NC] of { byte };

byte rec_state[NC];
byte rec_entry[NC];
byte rec_no[NC];           /* the call the record holds (k + 1); 0: the record is dead */
bit rec_err[NC];
byte served[NC * NK];      /* accept bodies run for each call */
byte cur_entry[NC];        /* the entry of each caller's current or next call; 0: none left */

inline lock() { atomic { mlock == 0 -> mlock = 1 } }
inline unlock() { mlock = 0 }

/* The entry of call k of caller c. */
#define ENTRY_OF(c, k) ((((c) + (k)) % 2) + 1)
/* Whether some caller's current or next call is on entry e. */
#define SOME_CALL_ON(e) (cur_entry[0] == (e) || cur_entry[1] == (e) || cur_entry[2] == (e))
/* The caller's next entry once the call its record holds is over. */
#define NEXT_ENTRY(c) (rec_no[c] < NK -> ENTRY_OF(c, rec_no[c]) : 0)

inline touch(c, no) { assert(rec_no[c] == no) }

/* Requires the lock held. */
inline accept_call_locked(c) {
#if PLANTED_FAULT != 2
  csi = 0;
  open = 0;
#endif
  rec_state[c] = IN_RV;
  assert(accepted == 0);
  accepted = c + 1
}

/* Complete_Call_And_Wake: the error (when there is one) stored in the record, then the store
 * of Completed, with the ghost step of the caller's next entry. */
inline complete_call(c, err) {
  if
  :: err -> atomic { assert(rec_no[c] != 0); rec_err[c] = 1 }
  :: else -> skip
  fi;
  atomic { assert(rec_no[c] != 0); rec_state[c] = COMPLETED; cur_entry[c] = NEXT_ENTRY(c) }
}

proctype Caller(byte c) {
  byte k, e;
  bit err;
  for (k : 0 .. NK - 1) {
    e = ENTRY_OF(c, k);
    atomic { rec_no[c] = k + 1; rec_state[c] = NOT_STARTED; rec_entry[c] = e; rec_err[c] = 0 }
    err = 0;
    lock();
    assert(csi || open == 0);   /* INV3 */
#if PLANTED_FAULT == 4
    if
    :: true ->
#else
    if
    :: gen != 1 -> err = 1
    :: else ->
#endif
       if
       :: !callable -> err = 1
       :: else ->
          if
#if PLANTED_FAULT == 6
          :: csi -> accept_call_locked(c)
#else
          :: csi && (open & (1 << (e - 1))) -> accept_call_locked(c)
#endif
          :: else ->
             if
             :: e == 1 -> q1!c
             :: else -> q2!c
             fi;
             rec_state[c] = QUEUED
          fi
       fi
    fi;
    atomic {
      unlock();
      if
      :: err -> cur_entry[c] = NEXT_ENTRY(c)   /* raised at once; nothing was handed over */
      :: else -> skip
      fi
    }
    if
    :: !err ->
       (rec_state[c] == COMPLETED);
       err = rec_err[c]
    :: else -> skip
    fi;
    if
    :: err -> assert(served[c * NK + k] == 0)
    :: else -> assert(served[c * NK + k] == 1)
    fi;
    rec_no[c] = 0
  }
}

active proctype Acceptor() {
  byte mask, c, no;
  chan purged = [2 * NC] of { byte };
  do
  :: if
     :: atomic { SOME_CALL_ON(1) -> mask = 1 }
     :: atomic { SOME_CALL_ON(2) -> mask = 2 }
     :: atomic { SOME_CALL_ON(1) && SOME_CALL_ON(2) -> mask = 3 }   /* a selective accept */
     fi;
     /* RTS_Simple_Accept(e), or RTS_Do_Select's pass 1 (Choose_Queued) over both entries */
     lock();
     csi = 1;
     open = mask;
#if PLANTED_FAULT != 5
     if
     :: (mask & 1) && len(q1) > 0 -> q1?c; accept_call_locked(c)
     :: else ->
        if
        :: (mask & 2) && len(q2) > 0 -> q2?c; accept_call_locked(c)
        :: else -> skip
        fi
     fi;
#endif
     unlock();
     /* Wait_For_Acceptance */
     (accepted != 0);
     c = accepted - 1;
     accepted = 0;
     no = rec_no[c];
     assert(no != 0 && rec_state[c] == IN_RV && (mask & (1 << (rec_entry[c] - 1))));
     /* the accept body, through the caller's parameter block */
     touch(c, no);
     served[c * NK + no - 1]++;
     /* RTS_End_Of_Rendezvous: End_Rendezvous reads the record, then Complete_Call */
     touch(c, no);
     complete_call(c, 0);
#if PLANTED_FAULT == 3
     touch(c, no);
#endif
  :: !SOME_CALL_ON(1) && !SOME_CALL_ON(2) -> break
  :: true -> break   /* the body ends at this accept: calls may still be queued */
  od;
  /* Set_Uncallable_And_Purge */
  lock();
#if PLANTED_FAULT != 1
  callable = 0;
#endif
  csi = 0;
  open = 0;
  do
  :: len(q1) > 0 -> q1?c; purged!c
  :: else -> break
  od;
  do
  :: len(q2) > 0 -> q2?c; purged!c
  :: else -> break
  od;
  unlock();
#if PLANTED_FAULT == 1
  lock();
  callable = 0;
  unlock();
#endif
  do
  :: len(purged) > 0 ->
     purged?c;
     assert(rec_no[c] != 0 && rec_state[c] == QUEUED);
     complete_call(c, 1)
  :: else -> break
  od;
  /* Release_TCB: the task object sees the task gone */
  lock();
  gen++;
  unlock();
  /* the block is reused by a new task of two entries (Allocate_TCB's Reset_Locked) */
  lock();
  callable = 1;
  csi = 0;
  open = 0;
  unlock();
  /* the new task accepts its own entries; its callers are not in the model, and none of the
   * calls above, made for the old task, may reach it */
  do
  :: lock();
     csi = 1;
     open = 3;
     if
     :: len(q1) > 0 -> q1?c; accept_call_locked(c)
     :: else ->
        if
        :: len(q2) > 0 -> q2?c; accept_call_locked(c)
        :: else -> skip
        fi
     fi;
     unlock();
end_new_task:
     (accepted != 0);
     c = accepted - 1;
     accepted = 0;
     assert(false)                /* a call of the old task served by the new one */
  od
}

init {
  atomic {
    cur_entry[0] = ENTRY_OF(0, 0);
    cur_entry[1] = ENTRY_OF(1, 0);
    cur_entry[2] = ENTRY_OF(2, 0);
    run Caller(0);
    run Caller(1);
    run Caller(2)
  }
}

ltl queued_served {
  [] ((rec_state[0] == QUEUED -> <> (rec_state[0] == COMPLETED)) &&
      (rec_state[1] == QUEUED -> <> (rec_state[1] == COMPLETED)) &&
      (rec_state[2] == QUEUED -> <> (rec_state[2] == COMPLETED)))
}
