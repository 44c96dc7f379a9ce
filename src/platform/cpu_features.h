// The instruction sets the processor runs, for the code that picks a vector
// path at run time. Read with cpuid once, on first asking, and kept: the
// compiler's own __builtin_cpu_supports links a start-up routine that reads
// a dozen cpuid leaves at every start of the program, before main, whether
// or not a vector path ever runs, and each cpuid is a trap to the hypervisor
// on a virtual machine (about 4 µs): 70-100 µs of every job, about 3% of a
// summary of a small file. Header only, so that any component can ask
// without linking another.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace dovel_platform {

struct CpuFeatures {
    bool ssse3 = false;
    bool sse42 = false;
    bool avx2 = false;  // and the operating system saves the 256-bit registers
};

inline CpuFeatures read_cpu_features() {
    CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    f.ssse3 = (c & bit_SSSE3) != 0;
    f.sse42 = (c & bit_SSE4_2) != 0;
    bool ymm_saved = false;
    if ((c & bit_OSXSAVE) != 0 && (c & bit_AVX) != 0) {
        unsigned low = 0, high = 0;
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        ymm_saved = (low & 6u) == 6u;  // the SSE and AVX state
    }
    if (ymm_saved && __get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        f.avx2 = (b & bit_AVX2) != 0;
    }
#endif
    return f;
}

inline const CpuFeatures& cpu_features() {
    static const CpuFeatures features = read_cpu_features();
    return features;
}

}  // namespace dovel_platform
