// Clang's thread-safety annotations: checked by a Clang build with -Wthread-safety, and
// nothing at all to other compilers.
#pragma once

#if defined(__clang__)
#define TWINSPOT_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define TWINSPOT_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) TWINSPOT_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY TWINSPOT_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) TWINSPOT_THREAD_ATTRIBUTE(guarded_by(x))
#define REQUIRES(...) TWINSPOT_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) TWINSPOT_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TWINSPOT_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define EXCLUDES(...) TWINSPOT_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
