// The storage reserve: memory held back so that STORAGE_ERROR can still be raised, and reported,
// once the process's memory has run out.
//
// A throw allocates its exception object from the heap, falling back on the C++ runtime's
// emergency pool, which is itself allocated when the program is loaded and is missing when memory
// was short then. With neither, the throw of STORAGE_ERROR (or of std::bad_alloc) cannot be made:
// the runtime ends the process by std::terminate with no exception to name. The reserve closes
// that gap. The start of a program holds it (Hold_Storage_Reserve) before anything else is
// allocated; every allocation failure gives it back to the allocator just before it throws, so
// the exception object finds room:
//   - a failure of operator new (every form, the nothrow ones included, since they call the
//     throwing form) reaches the new handler installed here, which gives the reserve back and
//     throws std::bad_alloc, exactly what operator new does without a handler;
//   - a failure found outside operator new (a mapping, a thread, aligned_alloc) raises through
//     Raise_Storage_Error, which gives the reserve back and throws
//     rendezvous::errors::Storage_Error.
// The reserve is given back once. The memory it returns stays with the allocator, where the
// unwinding of each error also returns its exception object, so later failures normally find
// room as well; at the programs' edges the first failure already ends the program.
//
// Without a held reserve (a library user, a test) Raise_Storage_Error simply throws.
//
// Threads: Hold_Storage_Reserve once, on the first thread, before any other thread exists; the
// others from any thread.
// Memory ordering: the reserve's address is taken out by one atomic exchange (acq_rel), so it is
// given back exactly once.
#ifndef RENDEZVOUS_ERRORS_STORAGE_RESERVE_H_
#define RENDEZVOUS_ERRORS_STORAGE_RESERVE_H_

#include "rendezvous/errors/export.h"

#include <cstddef>
#include <string_view>

RENDEZVOUS_EXPORT_BEGIN

namespace rendezvous::errors {

// The bytes held back: room for several exception objects (an occurrence of errors::Error is a
// few hundred bytes with the runtime's header), small enough to come from the ordinary heap.
inline constexpr std::size_t kStorage_Reserve_Bytes = 16 * 1024;

// Takes the reserve from the allocator (anew, once it has been given back) and installs the new
// handler. False, with nothing held or installed, when the memory cannot be had: the process has
// no room to raise an error.
bool Hold_Storage_Reserve() noexcept;

// Gives the reserve back to the allocator; later calls do nothing. A sanitizer's operator new
// never calls the new handler (it reports and ends the process instead), so in such a build only
// the failures raised through Raise_Storage_Error give the reserve back.
void Release_Storage_Reserve() noexcept;

// Whether the reserve last held has been given back: memory ran out since it was taken.
bool Storage_Reserve_Spent() noexcept;

// Gives the reserve back, then throws errors::Storage_Error with `message`.
[[noreturn]] void Raise_Storage_Error(std::string_view message = {});

}  // namespace rendezvous::errors

RENDEZVOUS_EXPORT_END

#endif  // RENDEZVOUS_ERRORS_STORAGE_RESERVE_H_
