#pragma once

// What the processor offers beyond the build's baseline, for the code that has a faster form
// for it. A 32-bit x86 build also runs on processors without SSE2, so it asks at run time.

// True when the fast SSE2 forms of the scanner and the writer may run here.
bool cpu_has_sse2();

// True when the AVX2 form of the scanner may run here, the operating system included: AVX2,
// and the BMI1 and BMI2 that come with it.
bool cpu_has_avx2();

// True when the AVX-512 form of the scanner may run here, the operating system included:
// AVX-512F and BW, and what cpu_has_avx2 asks for.
bool cpu_has_avx512();

// True on an AArch64 processor, every one of which has NEON.
bool cpu_has_neon();
