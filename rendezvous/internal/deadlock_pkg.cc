// Locking: the handler takes the locks the task report takes (each task's monitor lock, then
// Master_Lock, one at a time) and holds none when it wakes the environment task.
#include "rendezvous/internal/deadlock_pkg.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "rendezvous/errors/errors.h"
#include "rendezvous/internal/fd_write.h"
#include "rendezvous/internal/task_census.h"
#include "rendezvous/internal/task_control.h"
#include "rendezvous/task_report.h"

namespace rendezvous::Deadlock_Pkg {

using Tasking_Types_Pkg::TCB_Type;

namespace {

// relaxed: written before any other task exists (their starts publish them).
bool g_report_only = false;
TCB_Type* g_env = nullptr;
std::atomic<void (*)() noexcept> g_end{nullptr};
std::atomic<bool> g_reported{false};

void Put(const char* text) noexcept {
  (void)Fd_Write::Write_All(STDERR_FILENO, text, std::strlen(text));  // else nowhere left to tell
}

[[noreturn]] void Raise_All_Waiting() {
  throw errors::Program_Error("every task is waiting");
}

[[noreturn]] void End_Program() noexcept {
  if (void (*end)() noexcept = g_end.load(std::memory_order_relaxed)) end();
  Raise_All_Waiting();  // out of a noexcept function: std::terminate
}

// Runs on the thread whose step brought the census's awake tasks to 0; `word` is what that step
// made. Nothing can wake a task any more, so the census stays at that word while the report is
// written; a word that moved all the same means the step was no such finding, and nothing is
// said or done.
void On_All_Waiting(std::uint64_t word) noexcept {
  TCB_Type* const self = Task_Control::Self();
  if (self == nullptr || g_env == nullptr) return;
  if (!g_reported.load(std::memory_order_relaxed)) {
    if (Task_Census::Word() != word || g_reported.exchange(true, std::memory_order_relaxed)) {
      return;
    }
    Put("every task is waiting:\n");
    Tasking::Write_Task_Report_To_Fd(STDERR_FILENO);
    Tasking::Write_Waits_To_Fd(STDERR_FILENO);
    if (Task_Census::Word() != word) {
      Put("(a task moved while this was written: the program goes on)\n");
      return;
    }
  }
  if (g_report_only) return;
  if (self == g_env) End_Program();
  g_env->Waiter.Unpark();  // its wait counts it out again at once, and that step ends the program
}

}  // namespace

void Set_End(void (*end)() noexcept) noexcept {
  g_end.store(end, std::memory_order_relaxed);
}

void Start(TCB_Type* env) noexcept {
  const char* setting = std::getenv("RENDEZVOUS_DEADLOCK");
  if (setting != nullptr && std::strcmp(setting, "off") == 0) return;
  g_report_only = setting != nullptr && std::strcmp(setting, "report") == 0;
  g_env = env;
  Task_Census::Set_All_Waiting_Handler(&On_All_Waiting);
}

}  // namespace rendezvous::Deadlock_Pkg
