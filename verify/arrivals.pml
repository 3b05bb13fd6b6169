/*
 * The hand-over without the monitor lock, as designed in docs/design/tasking.md ("A hand-over
 * without the monitor lock: design"): callers push their call records onto the callee's
 * arrivals list with one compare-and-swap and never take the callee's lock on the way in; whoever
 * holds the callee's monitor lock moves the whole list into the per-entry queues in one exchange
 * (oldest first) before it looks at the queues.
 *
 * This model is the protocol's, written before its code: handover.pml and timed_call.pml model the
 * hand-over of rendezvous_pkg.cc as it stands (every call offered under the callee's lock). The
 * names below are the design's: Arrivals (the list head, one word: the newest record, and the
 * Closed bit), Push_Call, the offer to a server that already waits (under its lock, the list
 * moved first), Collect_Arrivals_Locked (the exchange, the reversal, the generation and the
 * Closed checks, the moves into the queues, the acceptance for a waiting acceptor) and the
 * caller's look at Generation after its push.
 *
 * Processes (one acceptor with entries 1 and 2, three callers; every call may take the offer to
 * a server that already waits, or the push):
 *   Acceptor  - simple accepts of one entry or selective accepts of both, with or without an else
 *               part, each on entries some caller still has a call for; an accept may give up once
 *               no call on its entries is to come (a delay alternative whose time has come); its
 *               body may end at any accept, with calls queued or still on the list; then the
 *               completion (the purge closes the list), the release (the generation bump) and the
 *               reuse of the block by a new task, which either never accepts or accepts both
 *               entries for ever (its callers are not in the model).
 *   Caller(0) - one untimed call on entry 1.
 *   Caller(1) - an untimed call on entry 2, then a timed call on entry 1 whose deadline may pass
 *               at any moment (its last call: no later push of its own hides a move it made).
 *   Caller(2) - one untimed call on entry 1, as caller 0's: three calls of one entry may race
 *               for their order, and any of them may meet a completed or a reused block.
 *   Every caller calls through a task object bound to the acceptor's first generation.
 *
 * Abstractions, and why they are sound:
 * - The monitor lock is an atomic test-and-set, as in handover.pml.
 * - The arrivals word is `head` (the newest record: caller + 1; 0: empty) with the bit `closed`,
 *   one word in the code. A push is one atomic step: the record's link set to the head it saw
 *   and the head replaced, or a refusal when the word is closed. The code's compare-and-swap loop
 *   writes the link into the caller's own record (no other task reads it before the swap
 *   publishes it) and retries until the swap finds the head it linked to, so the successful swap
 *   is the step. The exchange that takes the list is one atomic step too.
 * - Every wait is "block until the condition holds", as in handover.pml; the acceptor's wait
 *   condition is "a call was accepted for it, or the list is not empty". waiter.pml shows that
 *   a waiter paired with Notify (the push is a seq_cst store, the acceptor's look a seq_cst load)
 *   never sleeps through the wake. A condition made false again by another task's exchange only
 *   makes the acceptor look again (that task has moved the calls and accepted for a waiting
 *   acceptor under the lock).
 * - The deadline is a nondeterministic choice, as in timed_call.pml; the delay alternative of
 *   the acceptor may be taken only once no caller has a call on its entries to come (so that a
 *   valid end of the model never leaves a caller waiting on an entry nobody accepts).
 * - Ghosts: rec_no (the call a record holds, 0: dead) checks every touch of a record; tickets
 *   numbered per entry at the push are the arrival order; waiting[e] counts the calls on entry e
 *   pushed and not yet taken out (accepted, refused or withdrawn) for the else part's check.
 *
 * Properties (assertions and end states):
 * - a call returns normally only when its accept body ran exactly once, with TASKING_ERROR or
 *   withdrawn only when it never ran;
 * - every record is moved off the list at most once, and only while its caller waits for it;
 * - the calls of one entry are served in the order of their pushes;
 * - one call per accept (the slot is empty at an acceptance), and only of an open entry;
 * - a withdrawn call is taken out of the queue that holds it and never served;
 * - an else part is chosen only when no call on an open entry had been pushed before the look;
 * - no call made for the first task is served by the block's next task;
 * - end states: every caller returns (none is left asleep on a list or in a queue).
 *
 * Planted faults (-DPLANTED_FAULT=k):
 *   1  the caller does not look at Generation after its push (a push onto a reused block's list
 *      waits for a task that may never take it);
 *   2  the purge takes the list and closes it in two steps (a push between them is lost);
 *   3  the moves keep the list's order, newest first (calls served out of order);
 *   4  the moves do not check the record's generation (a call served by the block's new task);
 *   5  the timed caller's withdrawal decides from a look at its state before it takes the lock
 *      (a withdrawn call served);
 *   6  only the acceptor accepts after a move: a timed caller or a self-purging caller that moves
 *      the list leaves an acceptable call queued beside a waiting acceptor (callers asleep);
 *   7  the else part looks at the queues without moving the list first;
 *   8  the list is taken with a load and a later store of the empty head (a push between them is
 *      lost);
 *   9  the list is taken with a load only (the records are moved, and served, twice);
 *  10  the offer to a waiting server accepts without its last look at the list (a push made
 *      after the move is older, and is served after it).
 */

#define NC 3
#define NK 2

#define NOT_STARTED 0
#define PUSHED      1
#define QUEUED      2
#define IN_RV       3
#define COMPLETED   4

bit mlock;
byte gen = 1;
byte head;                 /* the arrivals list: the newest record, caller + 1; 0: empty */
bit closed;                /* the arrivals word's Closed bit: the task is not callable */
bit csi;
byte open;
byte accepted;             /* Accepted_Call: caller + 1; 0 is null */
chan q1 = [NC] of { byte };
chan q2 = [NC] of { byte };

byte rec_state[NC];
byte rec_entry[NC];
byte rec_no[NC];           /* the call the record holds (k + 1); 0: the record is dead */
byte rec_next[NC];         /* the push link: the record pushed before this one, caller + 1 */
byte rec_gen[NC];          /* the generation the call was made for */
byte rec_ticket[NC];       /* arrival order within the entry */
bit rec_err[NC];
byte served[NC * NK];      /* accept bodies run for each call */
byte cur_entry[NC];        /* the entry of each caller's current or next call; 0: none left */
byte tick[3];              /* tickets handed out per entry */
byte last_served[3];       /* the ticket of the last call served per entry */
byte waiting[3];           /* calls per entry pushed and not yet taken out */

inline lock() { atomic { mlock == 0 -> mlock = 1 } }
inline unlock() { mlock = 0 }

#define SOME_CALL_ON(e) (cur_entry[0] == (e) || cur_entry[1] == (e) || cur_entry[2] == (e))
#define CALL_TO_COME(m) ((((m) & 1) && SOME_CALL_ON(1)) || (((m) & 2) && SOME_CALL_ON(2)))
#define NEXT_ENTRY(c) (c != 1 -> 0 : (rec_no[c] == 1 -> 1 : 0))
#define WAITING_OPEN ((open & 1 -> waiting[1] : 0) + (open & 2 -> waiting[2] : 0))

/* Requires the lock held. */
inline accept_call_locked(c) {
  assert(csi && (open & (1 << (rec_entry[c] - 1))));
  csi = 0;
  open = 0;
  rec_state[c] = IN_RV;
  waiting[rec_entry[c]]--;
  assert(accepted == 0);
  accepted = c + 1
}

/* Requires the lock held: the first queued call of an open entry, in statement order, is
 * accepted for a waiting acceptor (the acceptance rule, for whoever moved the list). */
inline accept_queued_locked() {
  if
  :: csi && (open & 1) && len(q1) > 0 -> q1?x; accept_call_locked(x)
  :: else ->
     if
     :: csi && (open & 2) && len(q2) > 0 -> q2?x; accept_call_locked(x)
     :: else -> skip
     fi
  fi
}

/* Collect_Arrivals_Locked: requires the lock held. Takes the list in one exchange, walks it
 * from the newest record to the oldest, then moves the records oldest first: a call made for
 * another generation or on a closed task is refused (marked as taken, completed after the
 * unlock), the others queued in arrival order. `snap` is the else part's ghost: the calls on
 * open entries that had been pushed when the list was taken. `by_acceptor`: the acceptor's own
 * move (fault 6 leaves the acceptance to it). */
inline collect_locked(by_acceptor) {
#if PLANTED_FAULT == 8
  taken = head;
  snap = WAITING_OPEN;
  head = 0;
#elif PLANTED_FAULT == 9
  atomic { taken = head; snap = WAITING_OPEN }
#else
  atomic { taken = head; head = 0; snap = WAITING_OPEN }
#endif
  atomic {   /* the walk and the moves touch nothing a task reads without the lock */
  n = 0;
  do
  :: taken != 0 ->
     x = taken - 1;
     assert(rec_no[x] != 0);   /* a live record: its caller waits for it */
     order[n] = x;
     n++;
     taken = rec_next[x];
     rec_next[x] = 0
  :: else -> break
  od;
#if PLANTED_FAULT == 3
  i = 0;
  do
  :: i < n -> x = order[i]; i++;
#else
  i = n;
  do
  :: i > 0 -> i--; x = order[i];
#endif
     assert(rec_state[x] == PUSHED);   /* moved once */
#if PLANTED_FAULT == 4
     if
     :: closed ->
#else
     if
     :: rec_gen[x] != gen || closed ->
#endif
        rec_state[x] = IN_RV;   /* taken: a timed caller no longer withdraws it */
        waiting[rec_entry[x]]--;
        refused!x
     :: else ->
        if
        :: rec_entry[x] == 1 -> q1!x
        :: else -> q2!x
        fi;
        rec_state[x] = QUEUED
     fi
  :: else -> break
  od;
#if PLANTED_FAULT == 6
  if
  :: by_acceptor -> accept_queued_locked()
  :: else -> skip
  fi
#else
  accept_queued_locked()
#endif
  ;
  /* dead locals cleared, so that they do not tell states apart */
  order[0] = 0; order[1] = 0; order[2] = 0; n = 0; i = 0; x = 0
  }
}

/* Complete_Call_And_Wake: the error (when there is one), then Completed, with the ghost step of
 * the caller's next entry. */
inline complete_call(c, err) {
  if
  :: err -> atomic { assert(rec_no[c] != 0); rec_err[c] = 1 }
  :: else -> skip
  fi;
  atomic { assert(rec_no[c] != 0); rec_state[c] = COMPLETED; cur_entry[c] = NEXT_ENTRY(c) }
}

/* The refused calls of a move, completed with TASKING_ERROR once the lock is given up. */
inline complete_refused() {
  do
  :: refused?x -> complete_call(x, 1)
  :: empty(refused) -> break
  od;
  x = 0
}

proctype Caller(byte c) {
  byte k, e, taken, n, i, x, snap, look;
  byte order[NC];
  bit err, withdrawn, direct;
  chan refused = [NC] of { byte };
  for (k : 0 .. NK - 1) {
    if
    :: c != 1 && k == 1 -> break
    :: else -> skip
    fi;
    e = (c == 1 && k == 0 -> 2 : 1);
    atomic {
      rec_no[c] = k + 1; rec_state[c] = NOT_STARTED; rec_entry[c] = e; rec_err[c] = 0;
      rec_gen[c] = 1
    }
    err = 0;
    withdrawn = 0;
    /* Start_Call: the task object's generation, a first look (relaxed) */
    if
    :: gen != 1 -> err = 1
    :: else ->
       /* step 1b: a server that waits with the entry open and nothing arrived (a relaxed look)
        * is offered the call under its lock: the list moved first, then the call accepted at
        * once only if the server still waits for it; else the push */
       if
       :: atomic { csi && (open & (1 << (e - 1))) && head == 0 } ->
          lock();
          collect_locked(0);
          /* the acceptance only while nothing has arrived since the move: a push in between
           * is older, and the call is then pushed after it */
          if
#if PLANTED_FAULT == 10
          :: atomic { !closed && gen == 1 && csi && (open & (1 << (e - 1))) ->
               tick[e]++; rec_ticket[c] = tick[e]; waiting[e]++ }
             accept_call_locked(c);
             direct = 1
#endif
          :: atomic { head == 0 && !closed && gen == 1 && csi && (open & (1 << (e - 1))) ->
               tick[e]++; rec_ticket[c] = tick[e]; waiting[e]++ }
             accept_call_locked(c);
             direct = 1
          :: else -> skip
          fi;
          unlock();
          complete_refused();
          snap = 0
       :: else -> skip
       fi;
       /* Push_Call */
       if
       :: direct -> direct = 0   /* accepted at once (the record may be completed already) */
       :: else ->
       atomic {
         if
         :: closed -> err = 1
         :: else ->
            rec_next[c] = head;
            head = c + 1;
            rec_state[c] = PUSHED;
            tick[e]++;
            rec_ticket[c] = tick[e];
            waiting[e]++
         fi
       }
       fi
    fi;
    if
    :: err -> cur_entry[c] = NEXT_ENTRY(c)   /* raised at once; nothing was handed over */
    :: else ->
#if PLANTED_FAULT != 1
       /* the look at Generation after the push: a block released since is moved by the
        * caller itself, under the lock, which refuses its call */
       if
       :: gen != 1 ->
          lock();
          collect_locked(0);
          unlock();
          complete_refused();
          snap = 0
       :: else -> skip
       fi;
#endif
       if
       :: c == 1 && k == 1 ->
          /* the timed call: the wait bounded by the deadline */
          if
          :: rec_state[c] == COMPLETED -> skip
          :: true ->   /* the deadline passed before Completed was seen */
#if PLANTED_FAULT == 5
             look = rec_state[c];
#endif
             lock();
             collect_locked(0);
#if PLANTED_FAULT == 5
             if
             :: look == QUEUED || rec_state[c] == QUEUED ->
                if :: q1??[eval(c)] -> q1??eval(c) :: else -> skip fi;
#else
             if
             :: rec_state[c] == QUEUED ->
                assert(q1??[eval(c)]);   /* taken out of the queue that holds it */
                q1??eval(c);
#endif
                waiting[e]--;
                withdrawn = 1
             :: else -> skip
             fi;
             unlock();
             complete_refused();
             snap = 0;
             look = 0;
             if
             :: withdrawn -> cur_entry[c] = NEXT_ENTRY(c)
             :: else -> skip
             fi
          fi
       :: else -> skip
       fi;
       if
       :: !withdrawn -> (rec_state[c] == COMPLETED); err = rec_err[c]
       :: else -> skip
       fi
    fi;
    if
    :: err || withdrawn -> assert(served[c * NK + k] == 0)
    :: else -> assert(served[c * NK + k] == 1)
    fi;
    atomic { rec_no[c] = 0; rec_state[c] = NOT_STARTED; rec_ticket[c] = 0; rec_err[c] = 0 }
  }
}

active proctype Acceptor() {
  byte mask, c, no, taken, n, i, x, snap;
  byte order[NC];
  bit has_else;
  chan refused = [2 * NC] of { byte };
  do
  :: if
     :: atomic { SOME_CALL_ON(1) -> mask = 1 }
     :: atomic { SOME_CALL_ON(2) -> mask = 2 }
     :: atomic { SOME_CALL_ON(1) && SOME_CALL_ON(2) -> mask = 3 }
     fi;
     if
     :: mask == 3 -> if :: has_else = 0 :: has_else = 1 fi   /* a selective accept's else part */
     :: else -> has_else = 0
     fi;
     /* RTS_Simple_Accept / RTS_Do_Select pass 1: register, move the list, choose */
     lock();
     assert(accepted == 0);
     csi = 1;
     open = mask;
#if PLANTED_FAULT == 7
     if
     :: !has_else -> collect_locked(1)
     :: else -> snap = WAITING_OPEN; accept_queued_locked()
     fi;
#else
     collect_locked(1);
#endif
     if
     :: has_else && accepted == 0 ->
        assert(snap == 0);   /* nothing on an open entry had arrived before the look */
        snap = 0;
        csi = 0;
        open = 0;
        unlock();
        complete_refused();
        goto next
     :: else -> snap = 0; unlock()
     fi;
     complete_refused();
     /* Wait_For_Acceptance: an accepted call, or arrivals to move */
     do
     :: accepted != 0 -> break
     :: accepted == 0 && head != 0 ->
        lock();
        if
        :: accepted == 0 -> collect_locked(1)
        :: else -> skip
        fi;
        unlock();
        complete_refused()
     :: atomic { accepted == 0 && head == 0 && !CALL_TO_COME(mask) } ->
        /* the delay alternative: a last move and look under the lock */
        lock();
        collect_locked(1);
        if
        :: accepted == 0 -> csi = 0; open = 0
        :: else -> skip
        fi;
        unlock();
        complete_refused();
        if
        :: accepted == 0 -> goto next
        :: else -> break
        fi
     od;
     c = accepted - 1;
     accepted = 0;
     no = rec_no[c];
     assert(no != 0 && rec_state[c] == IN_RV && (mask & (1 << (rec_entry[c] - 1))));
     /* the accept body: in arrival order within its entry */
     assert(rec_ticket[c] > last_served[rec_entry[c]]);
     last_served[rec_entry[c]] = rec_ticket[c];
     served[c * NK + no - 1]++;
     complete_call(c, 0);
next:
     atomic { c = 0; no = 0; snap = 0; has_else = 0; mask = 0 }
  :: !SOME_CALL_ON(1) && !SOME_CALL_ON(2) -> break
  :: true -> break   /* the body ends at this accept: calls may be queued or on the list */
  od;
  /* Set_Uncallable_And_Purge: the list closed and taken in one exchange, then the queues */
  lock();
#if PLANTED_FAULT == 2
  atomic { taken = head; head = 0 }
  closed = 1;
#else
  atomic { taken = head; head = 0; closed = 1 }
#endif
  csi = 0;
  open = 0;
  do
  :: taken != 0 ->
     x = taken - 1;
     assert(rec_no[x] != 0 && rec_state[x] == PUSHED);
     rec_state[x] = IN_RV;
     waiting[rec_entry[x]]--;
     refused!x;
     taken = rec_next[x];
     rec_next[x] = 0
  :: else -> break
  od;
  do
  :: q1?x -> rec_state[x] = IN_RV; waiting[1]--; refused!x
  :: empty(q1) -> break
  od;
  do
  :: q2?x -> rec_state[x] = IN_RV; waiting[2]--; refused!x
  :: empty(q2) -> break
  od;
  unlock();
  complete_refused();
  /* Release_TCB: the generation bump */
  lock();
  gen++;
  unlock();
  /* the block reused by a new task (Reset_Locked): the list opened again, empty */
  lock();
  atomic { head = 0; closed = 0 }
  csi = 0;
  open = 0;
  unlock();
  if
  :: true   /* the new task never accepts */
  :: true ->
     /* it accepts both its entries for ever; no call made for the old task may reach it */
     do
     :: lock();
        csi = 1;
        open = 3;
        collect_locked(1);
        unlock();
        complete_refused();
end_new_task:
        if
        :: accepted != 0 -> assert(false)
        :: head != 0 -> skip
        fi;
        lock();
        csi = 0;
        open = 0;
        unlock()
     od
  fi
}

init {
  atomic {
    cur_entry[0] = 1;
    cur_entry[1] = 2;
    cur_entry[2] = 1;
    run Caller(0);
    run Caller(1);
    run Caller(2)
  }
}
