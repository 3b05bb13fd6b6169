// The attributes of clang's thread-safety analysis, behind macros that are empty for other
// compilers: locks are capabilities, members say which lock guards them, functions say which
// locks they need, take or give back. `make werror` builds with clang++ -Wthread-safety -Werror,
// so a member read without its lock, or a lock left held, stops the build.
#ifndef RENDEZVOUS_INTERNAL_THREAD_SAFETY_H_
#define RENDEZVOUS_INTERNAL_THREAD_SAFETY_H_

#if defined(__clang__)
#define TS_ATTRIBUTE(x) __attribute__((x))
#else
#define TS_ATTRIBUTE(x)
#endif

#define TS_CAPABILITY(name) TS_ATTRIBUTE(capability(name))
#define TS_SCOPED_CAPABILITY TS_ATTRIBUTE(scoped_lockable)
#define TS_GUARDED_BY(lock) TS_ATTRIBUTE(guarded_by(lock))
#define TS_PT_GUARDED_BY(lock) TS_ATTRIBUTE(pt_guarded_by(lock))
#define TS_REQUIRES(...) TS_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define TS_ACQUIRE(...) TS_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define TS_RELEASE(...) TS_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TS_TRY_ACQUIRE(...) TS_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define TS_EXCLUDES(...) TS_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define TS_ASSERT_CAPABILITY(lock) TS_ATTRIBUTE(assert_capability(lock))
#define TS_RETURN_CAPABILITY(lock) TS_ATTRIBUTE(lock_returned(lock))
#define TS_NO_ANALYSIS TS_ATTRIBUTE(no_thread_safety_analysis)

#endif  // RENDEZVOUS_INTERNAL_THREAD_SAFETY_H_
