#pragma once

// Whether this test program is built with ThreadSanitizer: it runs the
// program many times slower, and the shadow memory it keeps for every page
// the program touches is resident memory as the system counts it. The same
// of AddressSanitizer below.

namespace TestSupport {

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VARNO_TEST_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VARNO_TEST_THREAD_SANITIZER 1
#endif

#if defined(VARNO_TEST_THREAD_SANITIZER)
constexpr bool UnderThreadSanitizer = true;
#else
constexpr bool UnderThreadSanitizer = false;
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNO_TEST_ADDRESS_SANITIZER_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VARNO_TEST_ADDRESS_SANITIZER_BUILD 1
#endif

// AddressSanitizer's shadow memory and its own records make a program's
// resident memory some 60 MB larger from its start.
#if defined(VARNO_TEST_ADDRESS_SANITIZER_BUILD)
constexpr bool UnderAddressSanitizer = true;
#else
constexpr bool UnderAddressSanitizer = false;
#endif

}  // namespace TestSupport
