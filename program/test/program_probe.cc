// A small program around Run_Main_Procedure for the end-of-program tests. Its first argument picks
// what the main procedure does. When descriptor 3 is open, the probe writes there the addresses
// of its raising function and of its main procedure, and, just before it raises, the return
// address into the raiser's caller, so that a test can check the report's frame lines.
//
// The mode "term_in_blanks <offset>" reads one integer and raises SIGTERM from inside the first
// read of standard input at or beyond <offset> (this file's pread stands in for the C library's
// and is the only one the console layer calls), after writing that read's offset to descriptor
// 3: the signal comes while one Get skips blanks across many windows, at a known point.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "rendezvous/errors/errors.h"
#include "rendezvous/internal/tcb_pool.h"
#include "rendezvous/internal/testing_seam.h"
#include "rendezvous/program/program.h"
#include "rendezvous/tasking.h"
#include "rendezvous/textio/get.h"
#include "rendezvous/textio/put.h"

namespace {

std::string_view mode;
long long raise_term_at = -1;  // "term_in_blanks": the offset of the read that raises SIGTERM

// Writes to standard output when it is destroyed: it must not be when no handler takes the error.
struct Unwinding_Witness {
  ~Unwinding_Witness() { (void)::write(STDOUT_FILENO, "unwound", 7); }
};

// A task that waits at an accept nobody calls: a master that completes would wait for it forever.
struct SLEEPER {
  static constexpr int Num_Entries = 1;
  using NEVER = rendezvous::Tasking::Entry<1, rendezvous::Tasking::No_Params, SLEEPER>;
  void Body() {
    rendezvous::Tasking::Accept<NEVER>([](rendezvous::Tasking::No_Params&) {});
  }
};

void Tell(const char* format, const void* a, const void* b) {
  if (::fcntl(3, F_GETFD) == -1) return;
  char text[64];
  const int n = std::snprintf(text, sizeof text, format, a, b);
  (void)::write(3, text, static_cast<std::size_t>(n));
}

[[gnu::noinline]] void Raise_Data_Error() {
  Tell("%p\n", __builtin_return_address(0), nullptr);
  throw rendezvous::errors::Data_Error();
}

[[gnu::noinline]] void Deeper() {
  Raise_Data_Error();
  asm volatile("");  // no tail call: this frame stays on the stack
}

void MAIN();

// The error leaves a scope with a running task and a local object, through a handler for
// another kind: nothing is unwound and no task is waited for.
[[gnu::noinline]] void Raise_In_Task_Scope() {
  try {
    rendezvous::Tasking::Master_Scope master;
    rendezvous::Tasking::Task<SLEEPER> sleeper(master, "PROBE.SLEEPER");
    Unwinding_Witness witness;
    rendezvous::textio::Put_Line("before");
    Deeper();
  } catch (const rendezvous::errors::Constraint_Error&) {
    rendezvous::textio::Put_Line("handled");
  }
}

[[gnu::noinline]] void Run_Mode() {
  if (mode == "AB") {
    rendezvous::textio::Put('A');
    rendezvous::textio::Put('B');
  } else if (mode == "task_scope" || mode == "padded") {
    Raise_In_Task_Scope();
  } else if (mode == "message") {
    throw rendezvous::errors::Constraint_Error(std::string(300, 'm'),
                                               rendezvous::errors::Reason_Enum::Range);
  } else if (mode == "reason") {
    throw rendezvous::errors::Constraint_Error({},
                                               rendezvous::errors::Reason_Enum::Division_By_Zero);
  } else if (mode == "runtime_error") {
    throw std::runtime_error("boom");
  } else if (mode == "bad_alloc") {
    throw std::bad_alloc();
  } else if (mode == "foreign") {
    throw 42;
  } else if (mode == "terminate") {
    std::terminate();
  } else if (mode == "terminate_after_no_memory") {  // as when a throw finds no memory
    void* p = ::operator new (std::size_t{1} << 62, std::nothrow);
    if (p == nullptr) std::terminate();
    ::operator delete(p);
  } else if (mode == "write") {
    rendezvous::textio::Put_Line("x");
  } else if (mode == "open_then_write") {  // a descriptor opened later must not become stdout
    (void)::memfd_create("other", 0);
    rendezvous::textio::Put_Line("x");
  } else if (mode == "read_twice") {  // the value of the first read on a line of its own
    std::int32_t item;
    rendezvous::textio::Get(item);
    rendezvous::textio::Put_Line(std::to_string(item));
    rendezvous::textio::Get(item);
  } else if (mode == "term_in_blanks") {
    std::int32_t item;
    rendezvous::textio::Get(item);
    rendezvous::textio::Put_Line("not ended by the signal");
  } else if (mode == "read_then_return" || mode == "read_then_raise") {
    std::int32_t item;
    rendezvous::textio::Get(item);
    if (mode == "read_then_raise") throw rendezvous::errors::Constraint_Error();
  }
  asm volatile("");  // no tail call out of the chain above
}

void MAIN() {
  Run_Mode();
  asm volatile("");
}

}  // namespace

// The console layer's reads of a regular file, with SIGTERM raised where "term_in_blanks" says.
extern "C" ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) {
  if (fd == STDIN_FILENO && raise_term_at >= 0 && offset >= raise_term_at) {
    raise_term_at = -1;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%lld\n", static_cast<long long>(offset));
    (void)::write(3, text, static_cast<std::size_t>(n));
    ::raise(SIGTERM);
  }
  return ::syscall(SYS_pread64, fd, buffer, size, offset);
}

int main(int argc, char** argv) {
  mode = argc > 1 ? argv[1] : "";
  if (mode == "term_in_blanks" && argc > 2) raise_term_at = std::atoll(argv[2]);
  // The environment task's own control block cannot be had: start-up fails before it exists.
  if (mode == "no_block_for_environment") rendezvous::TCB_Pool::Testing_Fail_Block_Allocation(1);
  Tell("%p %p\n", reinterpret_cast<const void*>(&Raise_Data_Error),
       reinterpret_cast<const void*>(&MAIN));
  rendezvous::program::Run_Main_Procedure(&MAIN, {.Pad_Frame_Header = mode == "padded"});
}
