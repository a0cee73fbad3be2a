// Linked into the tests that bound a program's peak resident memory.
//
// AddressSanitizer keeps freed blocks out of use for a while (256 MB of them
// by default), which a test of peak resident memory would count as the
// program's own; a small quarantine still finds a use after free of the
// blocks freed last. ASAN_OPTIONS still overrides this.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNO_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(VARNO_TEST_ADDRESS_SANITIZER)
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16";
}
#endif
