// Loaded into a program under test (LD_PRELOAD) to let a test interrupt its waits with signals.
//
// Before the program starts, it installs a handler for SIGALRM without SA_RESTART, so a signal
// that reaches a thread blocked in a system call makes that call return EINTR (a program that
// leaves other signals' handlers alone keeps this one). The handler writes the byte 'S' to the
// descriptor named by SIGNAL_NOTE_FD, so the test knows its signal has been taken. The reading
// calls the program makes (read, tee, splice) are wrapped: each one that returns EINTR writes 'E'
// there, so the test can tell that a read was interrupted, not merely that a signal came.
// Without SIGNAL_NOTE_FD it does nothing.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

int g_note_fd = -1;

using Read_Fn = ssize_t (*)(int, void*, size_t);
using Tee_Fn = ssize_t (*)(int, int, size_t, unsigned int);
using Splice_Fn = ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned int);
Read_Fn g_read = nullptr;
Tee_Fn g_tee = nullptr;
Splice_Fn g_splice = nullptr;

void Note(char c) {
  if (g_note_fd < 0) return;
  const int saved = errno;
  [[maybe_unused]] const ssize_t n = ::write(g_note_fd, &c, 1);
  errno = saved;
}

void On_Signal(int) {
  Note('S');
}

ssize_t Noted(ssize_t n) {
  if (n < 0 && errno == EINTR) Note('E');
  return n;
}

// The wrapped calls, found on first use (another library's constructor may read before ours).
template <class F>
F Next(F& slot, const char* name) {
  if (slot == nullptr) slot = reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
  return slot;
}

__attribute__((constructor)) void Set_Up() {
  const char* fd = std::getenv("SIGNAL_NOTE_FD");
  if (fd == nullptr) return;
  g_note_fd = std::atoi(fd);
  struct sigaction act = {};
  act.sa_handler = On_Signal;
  sigemptyset(&act.sa_mask);
  act.sa_flags = 0;  // no SA_RESTART: a waiting call returns EINTR
  sigaction(SIGALRM, &act, nullptr);
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t count) {
  return Noted(Next(g_read, "read")(fd, buffer, count));
}

ssize_t tee(int in, int out, size_t len, unsigned int flags) {
  return Noted(Next(g_tee, "tee")(in, out, len, flags));
}

ssize_t splice(int in, loff_t* in_off, int out, loff_t* out_off, size_t len, unsigned int flags) {
  return Noted(Next(g_splice, "splice")(in, in_off, out, out_off, len, flags));
}

}  // extern "C"
