#include "platform/cpu_features.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))

bool cpu_has_sse2() {
#if defined(__SSE2__)
    return true;
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
#endif
}

// libgcc's answer also checks that the system saves the 256-bit registers.
bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}

// libgcc's answer checks that the system saves the 512-bit and mask registers too.
bool cpu_has_avx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && cpu_has_avx2();
}

#else

// Another processor, or a compiler that cannot ask: the forms for the build's baseline alone.
bool cpu_has_sse2() { return false; }

bool cpu_has_avx2() { return false; }

bool cpu_has_avx512() { return false; }

#endif

bool cpu_has_neon() {
#if defined(__aarch64__)
    return true;
#else
    return false;
#endif
}
