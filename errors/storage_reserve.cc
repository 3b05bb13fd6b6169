// The storage reserve and the new handler that gives it back.
//
// Locking: none; the reserve's address is one atomic word.
#include "rendezvous/errors/storage_reserve.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "rendezvous/errors/errors.h"

namespace rendezvous::errors {
namespace {

std::atomic<void*> g_reserve{nullptr};
std::atomic<bool> g_spent{false};  // relaxed: read only after the failure that set it

// operator new found no memory: make room for the exception, then fail as without a handler.
void Out_Of_Memory() {
  Release_Storage_Reserve();
  throw std::bad_alloc();
}

}  // namespace

bool Hold_Storage_Reserve() noexcept {
  if (g_reserve.load(std::memory_order_relaxed) != nullptr) return true;
  void* reserve = std::malloc(kStorage_Reserve_Bytes);
  if (reserve == nullptr) return false;
  // Touched, so that its pages are resident before memory runs short.
  std::memset(reserve, 0, kStorage_Reserve_Bytes);
  g_spent.store(false, std::memory_order_relaxed);
  g_reserve.store(reserve, std::memory_order_release);
  std::set_new_handler(&Out_Of_Memory);
  return true;
}

void Release_Storage_Reserve() noexcept {
  // acq_rel: the one thread that takes the address frees it.
  void* reserve = g_reserve.exchange(nullptr, std::memory_order_acq_rel);
  if (reserve == nullptr) return;
  g_spent.store(true, std::memory_order_relaxed);
  std::free(reserve);
}

bool Storage_Reserve_Spent() noexcept {
  return g_spent.load(std::memory_order_relaxed);
}

void Raise_Storage_Error(std::string_view message) {
  Release_Storage_Reserve();
  throw Storage_Error(message);
}

}  // namespace rendezvous::errors
