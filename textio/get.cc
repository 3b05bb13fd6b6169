#include "textio/get.h"

#include <errno.h>
#include <signal.h>

#include <cstdlib>
#include <new>

#include "errors/errors.h"
#include "textio/reader.h"

namespace textio {
namespace {

// Standard input: set up on the first Get in static storage (no allocation, never destroyed, so
// that Release keeps working while the process ends).
alignas(Reader) unsigned char g_reader_storage[sizeof(Reader)];
unsigned char g_buffer[Input_Source::kBlock];
std::atomic<Reader*> g_standard_input{nullptr};
static_assert(std::atomic<Reader*>::is_always_lock_free, "read in a signal handler");

// Signals whose default action ends the process: with the input given back first, then the same
// default action. Only signals nobody else has taken are touched.
constexpr int kEnding_Signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE, SIGALRM,
                                   SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGABRT, SIGSEGV,
                                   SIGBUS,  SIGFPE,  SIGILL,  SIGTRAP, SIGSYS};

void Release_Then_Die(int signal_number) {
  const int saved = errno;
  Release_Standard_Input();
  errno = saved;
  raise(signal_number);  // the default action again (SA_RESETHAND), delivered at once (NODEFER)
}

void Install_Ending_Handlers() {
  for (int s : kEnding_Signals) {
    struct sigaction old;
    if (sigaction(s, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
        old.sa_handler != SIG_DFL)
      continue;
    struct sigaction act = {};
    act.sa_handler = Release_Then_Die;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(s, &act, nullptr);
  }
}

Reader* Set_Up_Standard_Input() {
  Reader* r = new (g_reader_storage) Reader(0, g_buffer, Input_File::Path_Enum::Fast_And_Slow);
  g_standard_input.store(r, std::memory_order_release);
  const auto kind = r->Kind();
  if (kind == Input_Source::Kind_Enum::Regular_File || kind == Input_Source::Kind_Enum::Pipe) {
    std::atexit(Release_Standard_Input);
    Install_Ending_Handlers();
  }
  return r;
}

Reader& Standard_Input() {
  static Reader* const reader = Set_Up_Standard_Input();
  return *reader;
}

// The first Get: sets standard input up, then reads. Out of line and reached by a jump, so that
// every later Get has no call of its own and keeps no frame.
template <typename T>
[[gnu::noinline]] void Get_Setting_Up(T& Item) {
  Standard_Input().Get(Item);
}

template <typename T>
void Get_Standard(T& Item) {
  // acquire: pairs with the release store after construction (on this thread, program order).
  Reader* const r = g_standard_input.load(std::memory_order_acquire);
  if (r == nullptr) [[unlikely]]
    return Get_Setting_Up(Item);
  r->Get(Item);
}

void Check_Width(int Width) {
  if (Width != 0) throw errors::Use_Error("only free-format reading (Width 0) is provided");
}

}  // namespace

void Get(std::int32_t& Item, int Width) {
  Check_Width(Width);
  Get_Standard(Item);
}

void Get(double& Item, int Width) {
  Check_Width(Width);
  Get_Standard(Item);
}

void Release_Standard_Input() noexcept {
  // acquire: pairs with the release store after construction, for a caller on another thread.
  if (Reader* r = g_standard_input.load(std::memory_order_acquire)) r->Release();
}

Input_File::Input_File(std::unique_ptr<Reader> reader) noexcept : reader_(std::move(reader)) {}
Input_File::Input_File(Input_File&&) noexcept = default;
Input_File& Input_File::operator=(Input_File&&) noexcept = default;
Input_File::~Input_File() = default;

Input_File Input_File::Open_Text(std::string_view text, Path_Enum path) {
  return Input_File(std::make_unique<Reader>(text, path));
}

Input_File Input_File::Open_Descriptor(int fd, Path_Enum path) {
  return Input_File(std::make_unique<Reader>(fd, nullptr, path));
}

void Input_File::Get(std::int32_t& Item, int Width) {
  Check_Width(Width);
  reader_->Get(Item);
}

void Input_File::Get(double& Item, int Width) {
  Check_Width(Width);
  reader_->Get(Item);
}

void Input_File::Release() noexcept {
  reader_->Release();
}
std::uint64_t Input_File::Bytes_Read() const noexcept {
  return reader_->Bytes_Read();
}
int Input_File::Look_Ahead() const noexcept {
  return reader_->Look_Ahead();
}

}  // namespace textio
