// KIVO_SANITIZED_RUNTIME: defined when the build runs under a sanitizer's runtime (ASan, TSan,
// MSan), whose interposed allocator and exit-time checks some of kivo's start and end must
// leave alone.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KIVO_SANITIZED_RUNTIME 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define KIVO_SANITIZED_RUNTIME 1
#endif
#endif
