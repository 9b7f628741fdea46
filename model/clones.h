// Functions compiled twice, for AVX2 and for the baseline processor, the loader choosing
// one when the library loads (an ifunc resolver). Under ThreadSanitizer they are compiled
// once for the baseline: the loader runs the resolvers before the sanitizer's runtime is
// up, and an instrumented resolver would crash there.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define K70_NO_CLONES 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define K70_NO_CLONES 1
#endif
#endif

#ifdef K70_NO_CLONES
#define K70_AVX2_CLONES
#else
#define K70_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif
