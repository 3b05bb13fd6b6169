// The export macros and the language check of every public header of the rendezvous libraries
// (each includes this header before anything else).
//
//   RENDEZVOUS_EXPORT_BEGIN ... RENDEZVOUS_EXPORT_END
//       around the declarations of a public header: they are the libraries' public API. The
//       libraries are compiled with hidden visibility, so a shared library exports what these
//       regions declare and nothing else (its internal units stay inside it). A region, not an
//       attribute on the namespace: clang gives a function defined outside the attributed
//       namespace body the default (hidden) visibility.
//
// Below C++20 the headers stop here, with an error that says so, instead of failing later on a
// language feature they use.
#ifndef RENDEZVOUS_ERRORS_EXPORT_H_
#define RENDEZVOUS_ERRORS_EXPORT_H_

#if !defined(__cplusplus) || __cplusplus < 202002L
#error "the rendezvous libraries need C++20: compile with -std=c++20 (or a later standard)"
#endif

#define RENDEZVOUS_EXPORT_BEGIN _Pragma("GCC visibility push(default)")
#define RENDEZVOUS_EXPORT_END _Pragma("GCC visibility pop")

#endif  // RENDEZVOUS_ERRORS_EXPORT_H_
