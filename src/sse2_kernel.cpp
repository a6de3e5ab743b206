#include "sse2_kernel.h"

// x86 processors have SSE2, except 32-bit ones older than the Pentium 4: a 32-bit build is
// compiled for those too, so it builds this code for SSE2 on its own and asks the processor
// before using it. MKQV_PORTABLE_SCAN leaves it out altogether.
#if !defined(MKQV_PORTABLE_SCAN) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))

#include <emmintrin.h>

#include <bit>

#if defined(__SSE2__)
#define MKQV_SSE2 
#else
#define MKQV_SSE2 __attribute__((target("sse2")))
#endif

namespace {

constexpr std::size_t kIdentifierLength = 36;
constexpr std::size_t kHyphenIndex = 8;

// One bit per byte of the 16 bytes that `bytes` marks with 0xFF.
MKQV_SSE2 inline unsigned bits_of(__m128i bytes) {
    return static_cast<unsigned>(_mm_movemask_epi8(bytes));
}

// The 16 bytes at `p` marked 0xFF where they are ASCII digits, letters or hyphens. SSE2
// compares only signed bytes, so each range is moved to start at -128 and tested with one
// signed compare; the bit 0x20 turns upper-case letters into lower-case ones first.
MKQV_SSE2 inline unsigned identifier_chars_at(const unsigned char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(0x50)), _mm_set1_epi8(-128 + 10));
    const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(folded, _mm_set1_epi8(0x1F)), _mm_set1_epi8(-128 + 26));
    const __m128i hyphen = _mm_cmpeq_epi8(v, _mm_set1_epi8('-'));
    return bits_of(_mm_or_si128(_mm_or_si128(digit, letter), hyphen));
}

// How many of the bytes at `p` are identifier characters before the first that is not,
// counting no further than 36.
MKQV_SSE2 inline std::size_t identifier_run(const unsigned char* p) {
    const unsigned first = identifier_chars_at(p);
    if (first != 0xFFFF) {
        return static_cast<std::size_t>(std::countr_one(first));
    }
    const std::uint64_t rest = identifier_chars_at(p + 16) | std::uint64_t{identifier_chars_at(p + 32)} << 16;
    const int run = std::countr_one(rest);
    return 16 + static_cast<std::size_t>(run < 20 ? run : 20);
}

}  // namespace

bool sse2_kernel_supported() {
#if defined(__SSE2__)
    return true;
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
#endif
}

MKQV_SSE2 void sse2_find_quotes(const unsigned char* block, std::size_t length, std::uint64_t* quotes) {
    const __m128i quote = _mm_set1_epi8('"');
    const std::size_t chunks = (length + 63) / 64;
    for (std::size_t i = 0; i < chunks; ++i) {
        const __m128i* chunk = reinterpret_cast<const __m128i*>(block + 64 * i);
        const unsigned low = bits_of(_mm_cmpeq_epi8(_mm_load_si128(chunk), quote)) |
                             bits_of(_mm_cmpeq_epi8(_mm_load_si128(chunk + 1), quote)) << 16;
        const unsigned high = bits_of(_mm_cmpeq_epi8(_mm_load_si128(chunk + 2), quote)) |
                              bits_of(_mm_cmpeq_epi8(_mm_load_si128(chunk + 3), quote)) << 16;
        quotes[i] = std::uint64_t{low} | std::uint64_t{high} << 32;
    }
    // Bits past the data describe the padding.
    if (length % 64 != 0) {
        quotes[chunks - 1] &= (std::uint64_t{1} << (length % 64)) - 1;
    }
    quotes[chunks] = 0;
}

// A candidate's length is where its run of identifier characters ends, capped at 8 unless
// the ninth character is a hyphen, and at 36 in any case; the character at that length
// closes it and is consumed with it. A carriage return is no identifier character, so the
// closing character is the only place where one can stand among the candidate's bytes.
MKQV_SSE2 Sse2Stop sse2_walk(const unsigned char* block, std::size_t length, const std::uint64_t* quotes,
                             std::size_t position) {
    const std::size_t words = (length + 63) / 64;
    std::size_t word = position / 64;
    std::uint64_t pending = word < words ? quotes[word] & (~std::uint64_t{0} << (position % 64)) : 0;
    for (;;) {
        while (pending == 0) {
            if (++word >= words) {
                return {Sse2Stop::end_of_block, length, length};
            }
            pending = quotes[word];
        }
        const std::size_t start = 64 * word + static_cast<std::size_t>(std::countr_zero(pending)) + 1;
        if (length - start <= kIdentifierLength) {
            return {Sse2Stop::open, start, start};
        }
        const unsigned char* candidate = block + start;
        std::size_t run = identifier_run(candidate);
        if (run > kHyphenIndex && candidate[kHyphenIndex] != '-') {
            run = kHyphenIndex;
        }
        if (candidate[run] == '\r') {
            return {Sse2Stop::open, start, start};
        }
        const std::size_t next = start + run + 1;
        if (run == kIdentifierLength) {
            return {Sse2Stop::identifier, start, next};
        }
        word = next / 64;
        pending = quotes[word] & (~std::uint64_t{0} << (next % 64));
    }
}

#else

bool sse2_kernel_supported() { return false; }

void sse2_find_quotes(const unsigned char*, std::size_t, std::uint64_t*) {}

Sse2Stop sse2_walk(const unsigned char*, std::size_t length, const std::uint64_t*, std::size_t) {
    return {Sse2Stop::end_of_block, length, length};
}

#endif
