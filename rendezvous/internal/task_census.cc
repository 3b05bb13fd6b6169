#include "rendezvous/internal/task_census.h"

namespace rendezvous::Task_Census {

std::atomic<std::uint64_t> detail::g_word{kRunning_One};  // the environment task

namespace {
std::atomic<All_Waiting_Handler> g_handler{nullptr};
}  // namespace

void Task_Started() noexcept {
  detail::Add(kRunning_One);
}

// release: see the header (the end of the program, tcb_pool.cc's Reap_Threads).
std::uint64_t Task_Ended() noexcept {
  return detail::g_word.fetch_sub(kRunning_One, std::memory_order_release) - kRunning_One;
}

void Set_All_Waiting_Handler(All_Waiting_Handler handler) noexcept {
  g_handler.store(handler, std::memory_order_relaxed);
}

void All_Waiting_If_Zero(std::uint64_t word) noexcept {
  if (Awake_Of(word) != 0) return;
  if (const All_Waiting_Handler handler = g_handler.load(std::memory_order_relaxed)) {
    handler(word);
  }
}

}  // namespace rendezvous::Task_Census
