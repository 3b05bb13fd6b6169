/*
 * The announced call: a caller's Coming_Task slot (rendezvous/internal/rendezvous_pkg.cc,
 * RTS_Call_Coming and End_Rendezvous; the slot in TCB_Type).
 *
 * A caller announces the tasks it will call (RTS_Call_Coming): it exchanges the announced task
 * into its slot and, if the exchange took out a task that nobody had taken yet, wakes that one
 * itself. Its next entry call is then marked as part of a sweep; the acceptor that serves such a
 * call exchanges the slot out before it stores Completed (while the caller waits) and wakes what it
 * took after the completion. A call may also end without its acceptor ending a rendezvous (it is
 * refused: the callee has completed, or it is purged with TASKING_ERROR), and a call need not
 * follow an announcement at all.
 *
 * Processes:
 *   Caller   - ANNOUNCED announcements (tasks 1..ANNOUNCED), each followed or not by a call,
 *              and calls without an announcement; every call is served or refused.
 *   Acceptor - serves each call handed to it: the take from the slot when the call is marked,
 *              then Completed, then the wake of what it took.
 *
 * Abstractions, and why they are sound:
 * - The slot's exchanges are one step each (read-modify-writes on one word, whatever their
 *   memory order). The wake itself (Task_Waiter::Wake_Ahead) is one step that counts the wakes
 *   sent for each task: what a wake does to a waiter, at any moment and to a reused block too, is
 *   waiter.pml's. The announcement's generation check and the policy's leave only drop an
 *   announcement before it reaches the slot; they are left out (every announcement here passes).
 * - The hand-over of a call is a channel of one: the acceptor cannot touch a call before it is
 *   handed over, and the caller does nothing while it waits for Completed, which is what the code
 *   does (the entry call returns only once Completed is stored).
 *
 * Properties:
 * - assertions: no task is woken twice for one announcement; what an acceptor takes is the
 *   announcement of the call it serves; at the end every announced task has been woken exactly
 *   once, or is still in the slot (announced last and not taken yet).
 *
 * Planted faults (-DPLANTED_FAULT=k):
 *   1  The acceptor takes the slot after the completion, as a load and a store: the caller's next
 *      announcement may fall between them (one task woken twice, the next one lost).
 *   2  The announcement stores into the slot instead of exchanging: a task that no rendezvous
 *      took (its call was refused, or no call followed) is dropped and never woken.
 */

#define ANNOUNCED 3
#define CALLS 5

byte slot;               /* 0: null, else the announced task */
byte woken[ANNOUNCED + 1];
byte announced_for_call; /* the task the caller announced before its current call, or 0 */
chan handover = [0] of { bit };  /* a call, with its sweep mark */
chan completed = [0] of { bit };
bit finished;

inline wake(t) {
  assert(woken[t] == 0);
  woken[t]++
}

active proctype Caller() {
  byte next = 1, old, calls = 0;
  bit marked, ack;
  do
  :: next <= ANNOUNCED ->
     /* RTS_Call_Coming */
#if PLANTED_FAULT == 2
     slot = next;
     old = 0;
#else
     atomic { old = slot; slot = next };
#endif
     if
     :: old != 0 -> wake(old)
     :: else -> skip
     fi;
     announced_for_call = next;
     marked = 1;
     next++
  :: calls < CALLS ->
     /* RTS_Task_Entry_Call: served (the acceptor ends a rendezvous) or refused */
     calls++;
     if
     :: handover!marked; completed?ack
     :: skip
     fi;
     marked = 0;
     announced_for_call = 0
  :: else -> break
  od;
  finished = 1
}

active proctype Acceptor() {
  bit marked;
  byte took, t = 1;
  do
  :: handover?marked ->
     took = 0;
#if PLANTED_FAULT != 1
     if
     :: marked ->
        atomic { took = slot; slot = 0 };
        assert(took == 0 || took == announced_for_call)
     :: else -> skip
     fi;
#endif
     completed!0;
#if PLANTED_FAULT == 1
     if
     :: marked -> took = slot; slot = 0
     :: else -> skip
     fi;
#endif
     if
     :: took != 0 -> wake(took)
     :: else -> skip
     fi
  :: finished -> break
  od;
  /* The end: every announced task woken once, or still in the slot. */
  do
  :: t <= ANNOUNCED ->
     assert(woken[t] + (slot == t -> 1 : 0) == 1);
     t++
  :: else -> break
  od
}
