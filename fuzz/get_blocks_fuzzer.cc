// Reading from a descriptor in blocks, across the edge of the reader's 64 KiB window: the same
// bytes read from a regular file (a memory file, read ahead with pread) or from a pipe (copied
// with tee, drained as taken) must give, Get after Get, what a byte-by-byte read of the same text
// gives: value, error, bytes read and look-ahead. After the last Get, Release must leave the
// descriptor at the first byte not read: the file offset at the bytes read, and in the pipe
// exactly the bytes not read.
//
// Input: byte 0 chooses the source (bit 0: 0 regular file, 1 pipe) and the kind of each Get
// (bits 1-7, one per Get, 1 = real, repeated); bytes 1-2 place the window's edge: the text is
// preceded by blanks and the item "0 " so that the edge falls that many bytes (mod 1024) into
// it; the rest is the text.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "fuzz/fuzz_support.h"
#include "rendezvous/textio/input_source.h"
#include "textio/internal/input_file_paths.h"

namespace {

using rendezvous::textio::Input_File;
using namespace textio_fuzz;

void Fail(const char* what) {
  std::perror(what);
  __builtin_trap();
}

// The memory file, made once: every input rewrites it from the start.
int Memory_File() {
  static const int fd = memfd_create("get_blocks_fuzzer", MFD_CLOEXEC);
  if (fd < 0) Fail("memfd_create");
  return fd;
}

void Write_All(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n <= 0) Fail("write");
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The Gets over `in` against the byte-by-byte reading of the same text; returns the bytes read.
// The comparison reads the text without the first `skip` blanks (skipping blanks has no other
// effect, and one is left) and counts them into its bytes read.
std::uint64_t Compare(Input_File& in, std::string_view text, std::size_t skip, std::uint8_t kinds) {
  Input_File slow = rendezvous::textio::internal::Open_Text(
      text.substr(skip), rendezvous::textio::internal::Path_Enum::Slow_Only);
  For_Each_Get(text.size(), [&](int n) {
    const bool real = ((kinds >> (1 + n % 7)) & 1) != 0;
    Outcome want = Get_Kind(slow, real);
    want.bytes_read += skip;
    Expect_Same("byte-by-byte text vs blocks", want, Get_Kind(in, real), real, n);
    return want;
  });
  return in.Bytes_Read();
}

void From_File(std::string_view text, std::size_t skip, std::uint8_t kinds) {
  const int fd = Memory_File();
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) Fail("ftruncate");
  Write_All(fd, text);
  if (lseek(fd, 0, SEEK_SET) != 0) Fail("lseek");
  Input_File in = Input_File::Open_Descriptor(fd);
  const std::uint64_t read = Compare(in, text, skip, kinds);
  in.Release();
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0 || static_cast<std::uint64_t>(at) != read) {
    std::fprintf(stderr, "file offset after Release %lld, bytes read %llu\n",
                 static_cast<long long>(at), static_cast<unsigned long long>(read));
    __builtin_trap();
  }
}

void From_Pipe(std::string_view text, std::size_t skip, std::uint8_t kinds) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) Fail("pipe2");
  // The text is a window or more long, more than a pipe holds: a writer thread feeds it while the
  // reader reads, and closes the pipe at the end, as a producing process would.
  std::thread writer([&] {
    Write_All(p[1], text);
    close(p[1]);
  });
  std::uint64_t read;
  {
    Input_File in = Input_File::Open_Descriptor(p[0]);
    read = Compare(in, text, skip, kinds);
    in.Release();
  }
  // What the reader did not use stays in the pipe; reading it to the end lets the writer finish.
  std::uint64_t left = 0;
  char sink[4096];
  for (ssize_t n; (n = ::read(p[0], sink, sizeof sink)) > 0;) left += static_cast<std::uint64_t>(n);
  writer.join();
  close(p[0]);
  if (read + left != text.size()) {
    std::fprintf(stderr, "pipe after Release: %llu bytes read, %llu left, %zu written\n",
                 static_cast<unsigned long long>(read), static_cast<unsigned long long>(left),
                 text.size());
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t control = data[0];
  const std::size_t edge = ((std::size_t{data[1]} << 8) | data[2]) % 1024;
  constexpr std::size_t kWindow = rendezvous::textio::Input_Source::kBlock;
  // Blanks and a first item "0 " fill the window up to the edge: the first Get reads that item
  // off the window at once, and the text proper starts `edge` bytes before the window ends.
  const std::size_t prefix = kWindow - edge;
  std::string text(prefix - 2, ' ');
  text += "0 ";
  text.append(reinterpret_cast<const char*>(data + 3), size - 3);
  if (control & 1)
    From_Pipe(text, prefix - 3, control);
  else
    From_File(text, prefix - 3, control);
  return 0;
}
