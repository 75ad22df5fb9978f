#pragma once

// Which sanitizer instruments this unit. g++ says so by predefined macros,
// clang only through __has_feature; tests ask these instead of either.
#if defined(__SANITIZE_ADDRESS__)
#define TEST_SUPPORT_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_SUPPORT_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define TEST_SUPPORT_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TEST_SUPPORT_THREAD_SANITIZER 1
#endif
#endif

// A sanitizer that owns the C allocator (malloc and the rest).
#if defined(TEST_SUPPORT_ADDRESS_SANITIZER) || defined(TEST_SUPPORT_THREAD_SANITIZER)
#define TEST_SUPPORT_SANITIZER_OWNS_MALLOC 1
#endif
