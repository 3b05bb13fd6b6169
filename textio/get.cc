// The Get operations on standard input and on an Input_File, over one Reader each.
//
// Locking: none; one thread at a time reads (get.h). The release may run in a signal handler and
// reads only the published atomic pointer and the source's atomics.
#include "rendezvous/textio/get.h"

#include <atomic>
#include <new>

#include "rendezvous/errors/errors.h"
#include "rendezvous/textio/reader.h"

namespace rendezvous::textio {
namespace {

// Standard input: set up on the first Get in static storage, never destroyed, so that Release
// keeps working while the process ends. The window's storage is taken then too (input_source.h),
// so a program that reads nothing reserves none.
alignas(Reader) unsigned char g_reader_storage[sizeof(Reader)];
std::atomic<Reader*> g_standard_input{nullptr};
static_assert(std::atomic<Reader*>::is_always_lock_free, "read in a signal handler");
static_assert(Input_File::kNo_Look_Ahead == Reader::kNo_Look_Ahead &&
              Input_File::kEnd_Look_Ahead == Reader::kEnd_Look_Ahead);

// Throws STORAGE_ERROR when the window cannot be had; the next Get tries again.
Reader* Set_Up_Standard_Input() {
  Reader* r = new (g_reader_storage) Reader(0, nullptr, Reader::Path_Enum::Fast_And_Slow);
  g_standard_input.store(r, std::memory_order_release);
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

void Discard_Rest_Of_Typed_Line() noexcept {
  if (Reader* r = g_standard_input.load(std::memory_order_acquire)) r->Discard_Rest_Of_Typed_Line();
}

Input_File::Input_File(std::unique_ptr<Reader> reader) noexcept : reader_(std::move(reader)) {}
Input_File::Input_File(Input_File&&) noexcept = default;
Input_File& Input_File::operator=(Input_File&&) noexcept = default;
Input_File::~Input_File() = default;

Input_File Input_File::Open_Text(std::string_view text) {
  return Input_File(std::make_unique<Reader>(text, Reader::Path_Enum::Fast_And_Slow));
}

Input_File Input_File::Open_Descriptor(int fd) {
  return Input_File(std::make_unique<Reader>(fd, nullptr, Reader::Path_Enum::Fast_And_Slow));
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

}  // namespace rendezvous::textio
