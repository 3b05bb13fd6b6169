#include "bench/serial/padded_input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace serial {

Padded_Input::Padded_Input() {
  if (Map_Regular_File()) return;
  // A pipe as large as a block lets the writer run a block ahead; refused (a limit, not a pipe),
  // the pipe keeps its size.
  (void)fcntl(STDIN_FILENO, F_SETPIPE_SZ, static_cast<int>(kBlock));
  buffer_.reset(new char[kBlock + kPadding]);
  begin_ = end_ = buffer_.get();
  std::memset(end_, 0, kPadding);
  Refill(begin_);
}

Padded_Input::~Padded_Input() {
  if (mapping_ != nullptr) munmap(mapping_, mapping_size_);
}

// Maps [position, size) of standard input. The file is mapped over an anonymous reservation at
// least kPadding bytes longer than it, so that the bytes past the file (the rest of its last page,
// then the reservation's zero pages) read as NUL whatever the file's length.
bool Padded_Input::Map_Regular_File() {
  struct stat st;
  if (fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const off_t position = lseek(STDIN_FILENO, 0, SEEK_CUR);
  if (position < 0 || position > st.st_size) return false;
  const auto page = static_cast<off_t>(sysconf(_SC_PAGESIZE));
  const off_t from = position / page * page;
  const auto length = static_cast<std::size_t>(st.st_size - from);
  const std::size_t reserved = (length + kPadding + page - 1) / page * page;
  void* base = mmap(nullptr, reserved, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return false;
  if (length != 0 && mmap(base, length, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE,
                          STDIN_FILENO, from) == MAP_FAILED) {
    munmap(base, reserved);
    return false;
  }
  mapping_ = base;
  mapping_size_ = reserved;
  begin_ = static_cast<const char*>(base) + (position - from);
  end_ = static_cast<char*>(base) + length;  // read only: the padding is the zero after the file
  at_end_ = true;
  return true;
}

bool Padded_Input::Refill(const char* keep) {
  if (at_end_) return false;
  char* const front = buffer_.get();
  const auto left = static_cast<std::size_t>(end_ - keep);
  std::memmove(front, keep, left);
  begin_ = front;
  end_ = front + left;
  ssize_t got;
  do {
    got = read(STDIN_FILENO, end_, kBlock - left);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    end_ += got;
  } else {
    at_end_ = true;
    failed_ = got < 0;
  }
  std::memset(end_, 0, kPadding);
  return got > 0;
}

}  // namespace serial
