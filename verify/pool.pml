/*
 * The pool of control blocks: a stack of released blocks that threads push onto without a lock
 * while takers, one at a time under the pool lock, pop from it or empty it
 * (rendezvous/internal/tcb_pool.cc).
 *
 * Models Push_Pool (the link of the chain's last block, then the CAS of the head, again after a
 * failure), Pop_Pool_Locked (the load of the head, the read of its Next_Free, the CAS), as used by
 * Allocate_TCB under g_pool_lock, Give_Back_From_Thread's Recycle_TCB, and Join_Pool_Threads (the
 * exchange of the head with null under the lock, the split into the blocks with a thread and
 * those without, Push_Pool of the kept chain, then Recycle_TCB of each joined block).
 *
 * Processes (4 threads, 3 blocks):
 *   Taker(i) - two creators of tasks: each takes two blocks (Allocate_TCB), then the two tasks
 *              end and give their blocks back (Give_Back_From_Thread), one after the other.
 *   Ender    - the thread of a task that holds block 2 at the start: it gives the block back.
 *   Joiner   - Join_Pool_Threads (Reap_Threads, a test's Join_Released_Threads), once.
 *   At the start blocks 0 and 1 are in the pool (0 on top), with no thread (blocks that were
 *   never run, or whose threads were joined); block 2 has a thread, as every block taken has.
 *
 * Abstractions, and why they are sound:
 * - Every atomic operation on the head is one step under sequential consistency; Next_Free is a
 *   plain field, written by whoever owns the block (its pusher before the CAS that publishes it,
 *   the taker after the CAS that took it) and read by a taker before its CAS. The release CAS of
 *   a push and the acquire load and CAS of a taker order those plain accesses as the steps here
 *   do. compare_exchange_weak may also fail spuriously: that only repeats a round.
 * - The pool lock is an atomic test-and-set; the join of a thread is one step.
 * - A block taken is used by its new task and given back by that task's thread; what happens
 *   to it in between (Reset_Locked, the task) does not touch the pool.
 *
 * Properties:
 * - assertions: a pop takes a block that is in the pool and leaves the head at a block in the
 *   pool or null (no block is taken twice, none is handed out while another holds it); a push
 *   gives back only blocks that are out; at the end, once every block is back, the stack from
 *   the head holds each block exactly once and nothing else (no block lost, no cycle);
 * - end states: nothing waits for ever (the pool lock is always given back).
 *
 * Planted faults (-DPLANTED_FAULT=k):
 *   1  the takers pop without the pool lock (two takers then meet the stack changed and changed
 *      back between one's read of the head and its CAS, and the wrong block is withdrawn);
 *   2  Push_Pool links its chain to the head after the CAS that publishes it;
 *   3  Join_Pool_Threads empties the pool with a load of the head and a store of null instead of
 *      one exchange (a block pushed in between is lost);
 *   4  Join_Pool_Threads puts the kept blocks back with the chain's first block as its last (the
 *      rest of the chain is cut off).
 */

#define NB 3
#define NONE 3

#define POOL 0
#define OUT  1

byte head = 0;
byte next[NB];
byte where[NB];
bit has_thread[NB];
bit pool_lock;
byte finished;

inline lock_pool() { atomic { pool_lock == 0 -> pool_lock = 1 } }
inline unlock_pool() { pool_lock = 0 }

/* Whether the head is null or a block in the pool. */
#define HEAD_OK (head == NONE || where[head] == POOL)

/* Push_Pool(first .. last): `first` and `last` are the chain's ends, linked through next; every
 * block of the chain is out (the caller's) until the CAS publishes it. */
inline push(first, last, h, b) {
  h = head;                                    /* relaxed load */
  do
  :: 
#if PLANTED_FAULT == 2
     atomic {
       if
       :: head == h ->
          b = first;
          do
          :: b != NONE -> assert(where[b] == OUT); where[b] = POOL;
             if :: b == last -> b = NONE :: else -> b = next[b] fi
          :: else -> break
          od;
          head = first; b = 1
       :: else -> h = head; b = 0
       fi
     };
     if
     :: b -> next[last] = h; break
     :: else -> skip
     fi
#else
     next[last] = h;                           /* last->Next_Free = head */
     atomic {                                  /* compare_exchange_weak(head, first) */
       if
       :: head == h ->
          b = first;
          do
          :: b != NONE -> assert(where[b] == OUT); where[b] = POOL;
             if :: b == last -> b = NONE :: else -> b = next[b] fi
          :: else -> break
          od;
          head = first; b = 1
       :: else -> h = head; b = 0              /* the failure reloads the head */
       fi
     };
     if
     :: b -> break
     :: else -> skip
     fi
#endif
  od
}

/* Pop_Pool_Locked(): t is the block taken, or NONE. */
inline pop(t, nx) {
  t = head;                                    /* acquire load */
  do
  :: t == NONE -> break
  :: t != NONE ->
     nx = next[t];                             /* T->Next_Free, read before the CAS */
     atomic {
       if
       :: head == t ->
          head = nx;
          assert(where[t] == POOL);
          where[t] = OUT;
          assert(HEAD_OK);
          nx = 1
       :: else -> t = head; nx = 0             /* the failure reloads T */
       fi
     };
     if
     :: nx == 1 -> break
     :: else -> skip
     fi
  od;
  if
  :: t != NONE -> next[t] = NONE
  :: else -> skip
  fi
}

/* Allocate_TCB's take; the former thread is joined, the new task's thread created. */
inline take(t, nx) {
#if PLANTED_FAULT != 1
  lock_pool();
#endif
  pop(t, nx);
#if PLANTED_FAULT != 1
  unlock_pool();
#endif
  if
  :: t != NONE -> has_thread[t] = 1            /* Join_Former_Thread, then Create_Thread */
  :: else -> skip
  fi
}

/* Give_Back_From_Thread: Recycle_TCB(self). */
inline give_back(t, h, b) {
  if
  :: t != NONE -> push(t, t, h, b)
  :: else -> skip
  fi
}

proctype Taker() {
  byte t1, t2, nx, h, b;
  take(t1, nx);
  take(t2, nx);
  give_back(t1, h, b);
  give_back(t2, h, b);
  finished++
}

proctype Ender() {
  byte h, b;
  byte t = 2;
  give_back(t, h, b);
  finished++
}

proctype Joiner() {
  byte t, nx, joining, kept, kept_last, h, b;
  joining = NONE;
  kept = NONE;
  kept_last = NONE;
  lock_pool();
#if PLANTED_FAULT == 3
  t = head;
  head = NONE;
#else
  atomic { t = head; head = NONE }             /* exchange(nullptr) */
#endif
  /* the blocks taken out are the joiner's now */
  do
  :: t != NONE ->
     nx = next[t];
     atomic { assert(where[t] == POOL); where[t] = OUT };
     if
     :: has_thread[t] -> next[t] = joining; joining = t
     :: else ->
        if
        :: kept == NONE -> kept_last = t
        :: else -> skip
        fi;
        next[t] = kept;
        kept = t
     fi;
     t = nx
  :: else -> break
  od;
  if
  :: kept != NONE ->
#if PLANTED_FAULT == 4
     push(kept, kept, h, b)
#else
     push(kept, kept_last, h, b)
#endif
  :: else -> skip
  fi;
  unlock_pool();
  do
  :: joining != NONE ->
     t = joining;
     joining = next[t];
     has_thread[t] = 0;                        /* Join_Former_Thread */
     next[t] = NONE;
     push(t, t, h, b)                          /* Recycle_TCB */
  :: else -> break
  od;
  finished++
}

/* Once every thread is done: each block is in the pool, reachable once from the head. */
proctype Check() {
  byte b, n;
  bit seen[NB];
  finished == 4;
  atomic {
    b = head;
    n = 0;
    do
    :: b != NONE ->
       assert(n < NB && !seen[b] && where[b] == POOL);
       seen[b] = 1;
       n++;
       b = next[b]
    :: else -> break
    od;
    assert(n == NB)
  }
}

init {
  atomic {
    next[0] = 1;
    next[1] = NONE;
    next[2] = NONE;
    where[2] = OUT;
    has_thread[2] = 1;
    run Taker();
    run Taker();
    run Ender();
    run Joiner();
    run Check()
  }
}
