#include "sse2_kernel.h"

// x86 processors have SSE2, except 32-bit ones older than the Pentium 4: a 32-bit build is
// compiled for those too, so it builds this code for SSE2 on its own and asks the processor
// before using it. MKQV_PORTABLE_SCAN leaves it out altogether.
#if !defined(MKQV_PORTABLE_SCAN) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))

#include <emmintrin.h>

#include <bit>
#include <cstring>

#include "identifier.h"

#if defined(__SSE2__)
#define MKQV_SSE2
#else
#define MKQV_SSE2 __attribute__((target("sse2")))
#endif

namespace {

// One bit per byte of the 64 bytes whose compare results are `m0` to `m3`.
MKQV_SSE2 inline std::uint64_t bits_of(__m128i m0, __m128i m1, __m128i m2, __m128i m3) {
    const auto low = static_cast<unsigned>(_mm_movemask_epi8(m0)) | static_cast<unsigned>(_mm_movemask_epi8(m1)) << 16;
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(m2)) | static_cast<unsigned>(_mm_movemask_epi8(m3)) << 16;
    return std::uint64_t{low} | std::uint64_t{high} << 32;
}

// 0xFF where a byte of `v` is an ASCII digit, letter or hyphen. SSE2 compares only signed
// bytes, so each range is moved to start at -128 and tested with one signed compare; the
// bit 0x20 turns upper-case letters into lower-case ones first.
MKQV_SSE2 inline __m128i identifier_bytes(__m128i v) {
    const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(0x50)), _mm_set1_epi8(-128 + 10));
    const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(folded, _mm_set1_epi8(0x1F)), _mm_set1_epi8(-128 + 26));
    const __m128i hyphen = _mm_cmpeq_epi8(v, _mm_set1_epi8('-'));
    return _mm_or_si128(_mm_or_si128(digit, letter), hyphen);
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

// A judged candidate lies within 37 bytes of its quote, so a chunk needs masks only when it
// or the chunk before holds a quote. Between two such stretches the C library's memchr,
// which uses the widest vectors that the processor has, finds the next quote: a manifest of
// long texts costs little more than that search.
MKQV_SSE2 void sse2_build_masks(const unsigned char* block, std::size_t length, Sse2Masks& masks) {
    const __m128i quote = _mm_set1_epi8('"');
    const std::size_t chunks = (length + 63) / 64;
    std::memset(masks.chunks_with_quotes, 0, sizeof masks.chunks_with_quotes);
    bool quote_before = false;
    for (std::size_t i = 0; i < chunks; ++i) {
        const __m128i* chunk = reinterpret_cast<const __m128i*>(block + 64 * i);
        const __m128i v0 = _mm_load_si128(chunk), v1 = _mm_load_si128(chunk + 1);
        const __m128i v2 = _mm_load_si128(chunk + 2), v3 = _mm_load_si128(chunk + 3);
        const __m128i q0 = _mm_cmpeq_epi8(v0, quote), q1 = _mm_cmpeq_epi8(v1, quote);
        const __m128i q2 = _mm_cmpeq_epi8(v2, quote), q3 = _mm_cmpeq_epi8(v3, quote);
        const bool quote_here = _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(q0, q1), _mm_or_si128(q2, q3))) != 0;
        if (!quote_here && !quote_before) {
            const std::size_t from = 64 * i + 64;
            const void* next = from < length ? std::memchr(block + from, '"', length - from) : nullptr;
            i = next != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(next) - block) / 64 - 1
                                : chunks;
            continue;
        }
        masks.quotes[i] = bits_of(q0, q1, q2, q3);
        masks.identifier_chars[i] = bits_of(identifier_bytes(v0), identifier_bytes(v1),
                                            identifier_bytes(v2), identifier_bytes(v3));
        masks.chunks_with_quotes[i / 64] |= std::uint64_t{quote_here} << (i % 64);
        quote_before = quote_here;
    }
    // Bits past the data describe the padding, which holds what longer blocks left there.
    if (length % 64 != 0) {
        const std::size_t last = chunks - 1;
        std::uint64_t& summary = masks.chunks_with_quotes[last / 64];
        if ((summary >> (last % 64) & 1) != 0) {
            masks.quotes[last] &= (std::uint64_t{1} << (length % 64)) - 1;
            if (masks.quotes[last] == 0) {
                summary &= ~(std::uint64_t{1} << (last % 64));
            }
        }
    }
    masks.identifier_chars[chunks] = 0;
}

namespace {

// The quotes of chunk `word`, none where the chunk has no masks.
inline std::uint64_t quotes_of(const Sse2Masks& masks, std::size_t word) {
    return (masks.chunks_with_quotes[word / 64] >> (word % 64) & 1) != 0 ? masks.quotes[word] : 0;
}

// The first chunk after `word` that holds a quote, or `chunks`.
inline std::size_t next_chunk_with_quotes(const Sse2Masks& masks, std::size_t word, std::size_t chunks) {
    std::size_t chunk = word + 1;
    std::size_t summary = chunk / 64;
    std::uint64_t found = masks.chunks_with_quotes[summary] & (~std::uint64_t{0} << (chunk % 64));
    while (found == 0) {
        if (64 * ++summary >= chunks) {
            return chunks;
        }
        found = masks.chunks_with_quotes[summary];
    }
    return 64 * summary + static_cast<std::size_t>(std::countr_zero(found));
}

}  // namespace

// A candidate's length is where its run of identifier characters ends, capped at 8 unless
// the ninth character is a hyphen, and at 36 in any case; the character at that length
// closes it and is consumed with it. A carriage return is no identifier character, so the
// closing character is the only place where one can stand among the candidate's bytes.
// Each step depends on where the last candidate closed, so the step is kept short: the
// masks of the current 64 bytes and the next stay in registers.
MKQV_SSE2 Sse2Stop sse2_walk(const unsigned char* block, std::size_t length, const Sse2Masks& masks,
                             std::size_t position) {
    const std::size_t chunks = (length + 63) / 64;
    std::size_t word = position / 64;
    std::uint64_t pending = word < chunks ? quotes_of(masks, word) & (~std::uint64_t{0} << (position % 64)) : 0;
    for (;;) {
        if (pending == 0) {
            word = next_chunk_with_quotes(masks, word, chunks);
            if (word >= chunks) {
                return {Sse2Stop::end_of_block, length};
            }
            pending = masks.quotes[word];
        }
        const auto quote = static_cast<unsigned>(std::countr_zero(pending));
        const std::size_t start = 64 * word + quote + 1;
        if (length - start <= kIdentifierLength) {
            return {Sse2Stop::open, start};
        }
        // The 64 identifier-character bits from `start` on; the top one stops the count.
        const std::uint64_t chars = (masks.identifier_chars[word] >> quote >> 1) |
                                    masks.identifier_chars[word + 1] << (63 - quote);
        int run = std::countr_zero(~chars | std::uint64_t{1} << 63);
        const unsigned char* candidate = block + start;
        if (run > kHyphenIndex && candidate[kHyphenIndex] != '-') {
            run = kHyphenIndex;
        } else if (run > kIdentifierLength) {
            run = kIdentifierLength;
        }
        if (candidate[run] == '\r') {
            return {Sse2Stop::open, start};
        }
        if (run == kIdentifierLength) {
            return {Sse2Stop::identifier, start};
        }
        const unsigned next = quote + static_cast<unsigned>(run) + 2;  // from the start of `word`
        if (next < 64) {
            pending &= ~std::uint64_t{0} << next;
        } else {
            ++word;
            pending = quotes_of(masks, word) & (~std::uint64_t{0} << (next % 64));
        }
    }
}

#else

bool sse2_kernel_supported() { return false; }

void sse2_build_masks(const unsigned char*, std::size_t, Sse2Masks&) {}

Sse2Stop sse2_walk(const unsigned char*, std::size_t length, const Sse2Masks&, std::size_t) {
    return {Sse2Stop::end_of_block, length};
}

#endif
