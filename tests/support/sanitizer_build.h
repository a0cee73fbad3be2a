#pragma once

// Whether this test program is built with ThreadSanitizer: it runs the
// program many times slower, and the shadow memory it keeps for every page
// the program touches is resident memory as the system counts it.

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

}  // namespace TestSupport
