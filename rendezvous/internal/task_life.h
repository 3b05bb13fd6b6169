// Task_Life: the life of a task from its creation to the release of its control block.
//
// What it offers: Create_Task() makes a control block and a thread for a new task, bound to its
// task object, counted in its master and appended to its activation list; the thread waits at
// its start word until activation. The thread runs the task envelope: its share of the start
// tree, the body, the completion (activation failure report, the purge of its calls, leaving
// its master), the release of the block, and the block's return to the pool.
//
// Threads: Create_Task acts for the current task (the creator). The envelope runs on the task's
// own thread; nothing here blocks but for locks held briefly.
// Memory ordering: the creator's writes to the block come before the start word's release
// (rendezvous::Task_Control::Start_Thread); the completion publishes the task's writes through the
// monitor lock (the purge) and Master_Lock (leaving the master).
#ifndef RENDEZVOUS_INTERNAL_TASK_LIFE_H_
#define RENDEZVOUS_INTERNAL_TASK_LIFE_H_

#include <cstddef>

#include "rendezvous/internal/tasking_types_pkg.h"

namespace rendezvous::Task_Life {

using Tasking_Types_Pkg::Activation_List;
using Tasking_Types_Pkg::Master_Record;
using Tasking_Types_Pkg::Task_Code;
using Tasking_Types_Pkg::Task_Obj_Header;

// Creates one task, not yet running (see Tasking_Interface::RTS_Initialize_Task_With_Name).
void Create_Task(int Number_Of_Entries, Activation_List* Act_List, Master_Record* Master,
                 Task_Code Code, void* Static_Link, Task_Obj_Header* Task_Obj_Address,
                 const bool* Elab_Bit, std::size_t Storage_Size, const char* Name,
                 int Name_Index = -1);

}  // namespace rendezvous::Task_Life

#endif  // RENDEZVOUS_INTERNAL_TASK_LIFE_H_
