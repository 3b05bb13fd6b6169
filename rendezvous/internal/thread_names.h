// Thread_Names: the name a task's thread carries where the system shows thread names (top -H,
// ps -L, gdb, perf), cut from the task's name to the 15 bytes a thread name may have.
//
// The cut: the last dotted component of the name ("KVOREN.PARCIALNI_SOUCIN" gives
// "PARCIALNI_SOUCIN"), followed by "(index)" for an element of an array. When that is longer
// than 15 bytes, leading words of the component (up to and including a '_') are dropped while
// it is too long, so that the end of the name stays whole ("SOUCIN(812)"); a last word still too
// long keeps its last bytes. A name that is null, empty or ends with a '.' gives "task". The
// index always fits whole (at most 12 bytes with its parentheses).
//
// Threads: any. Cut_Name allocates nothing and takes no lock; Name_This_Thread is one call to
// the system, on the calling thread.
#ifndef RENDEZVOUS_INTERNAL_THREAD_NAMES_H_
#define RENDEZVOUS_INTERNAL_THREAD_NAMES_H_

#include <cstddef>

namespace rendezvous::Thread_Names {

// Bytes of a thread name, its terminating zero excluded.
inline constexpr std::size_t kMax_Thread_Name = 15;

// Writes the cut of `name` with `index` (-1: none) into `out`, zero-terminated.
void Cut_Name(const char* name, int index, char (&out)[kMax_Thread_Name + 1]) noexcept;

// Names the calling thread after its task. A failure is ignored: the name only helps a reader.
void Name_This_Thread(const char* name, int index) noexcept;

}  // namespace rendezvous::Thread_Names

#endif  // RENDEZVOUS_INTERNAL_THREAD_NAMES_H_
