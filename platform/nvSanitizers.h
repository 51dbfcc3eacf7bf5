// Which sanitizer the code is compiled with, alike under GCC (__SANITIZE_*__) and Clang
// (__has_feature): NV_ADDRESS_SANITIZER and NV_THREAD_SANITIZER. Code that checks itself
// differently under a sanitizer (no pooling, smaller test inputs) asks these.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define NV_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__)
#define NV_THREAD_SANITIZER 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(NV_ADDRESS_SANITIZER)
#define NV_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer) && !defined(NV_THREAD_SANITIZER)
#define NV_THREAD_SANITIZER 1
#endif
#endif
