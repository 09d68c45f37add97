// Clang's thread-safety attributes, so that the compiler checks which lock guards what.
// Under other compilers they expand to nothing.
#pragma once

#if defined(__clang__)
#define FK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define FK_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) FK_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY FK_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) FK_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) FK_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) FK_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) FK_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) FK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) FK_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) FK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) FK_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) FK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) FK_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) FK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) FK_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS FK_THREAD_ANNOTATION(no_thread_safety_analysis)
