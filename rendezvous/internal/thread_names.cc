// The cut of a task's name to a thread name.
#include "rendezvous/internal/thread_names.h"

#include <pthread.h>

#include <cstring>

namespace rendezvous::Thread_Names {

namespace {

// "(index)" into `out` (room for 13 bytes), returning its length; 0 for no index.
std::size_t Format_Index(int index, char* out) noexcept {
  if (index < 0) return 0;
  char digits[12];
  std::size_t n = 0;
  unsigned v = static_cast<unsigned>(index);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  std::size_t len = 0;
  out[len++] = '(';
  while (n > 0) out[len++] = digits[--n];
  out[len++] = ')';
  return len;
}

}  // namespace

void Cut_Name(const char* name, int index, char (&out)[kMax_Thread_Name + 1]) noexcept {
  char suffix[13];
  const std::size_t suffix_len = Format_Index(index, suffix);
  const char* word = name != nullptr ? name : "";
  if (const char* dot = std::strrchr(word, '.')) word = dot + 1;
  if (*word == '\0') word = "task";
  std::size_t len = std::strlen(word);
  const std::size_t room = kMax_Thread_Name - suffix_len;  // at least 3: an int has 10 digits
  // Drop leading words while too long.
  while (len > room) {
    const char* under = static_cast<const char*>(std::memchr(word, '_', len));
    if (under == nullptr || under + 1 == word + len) break;
    len -= static_cast<std::size_t>(under + 1 - word);
    word = under + 1;
  }
  if (len > room) {  // one word too long: its last bytes
    word += len - room;
    len = room;
  }
  std::memcpy(out, word, len);
  std::memcpy(out + len, suffix, suffix_len);
  out[len + suffix_len] = '\0';
}

void Name_This_Thread(const char* name, int index) noexcept {
  char cut[kMax_Thread_Name + 1];
  Cut_Name(name, index, cut);
  (void)pthread_setname_np(pthread_self(), cut);
}

}  // namespace rendezvous::Thread_Names
