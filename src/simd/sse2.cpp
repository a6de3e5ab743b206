// The SSE2 mask kernel, its primitives and its entry points: a chunk in four registers of 16
// bytes. x86-64 always has it; a 32-bit x86 build compiles this file for SSE2 alone and uses it
// only where the processor says it has it.

#include <emmintrin.h>

#include "scan/block.h"
#include "simd/kernel.h"
#include "simd/walks.h"

#define MKQV_SSE2 [[gnu::target("sse2")]]
// The functions that the scanner calls, with everything they call inlined, so that no code of
// this file for SSE2 stands outside them, where a 32-bit processor without SSE2 might run it.
#define MKQV_SSE2_ENTRY [[gnu::target("sse2"), gnu::flatten]]

namespace {

class Sse2Primitives {
public:
    struct Bytes {
        __m128i part[4];
    };
    using Marks = Bytes;
    using Accumulator = __m128i;

    MKQV_SSE2 static Bytes load(const unsigned char* at) {
        const __m128i* v = reinterpret_cast<const __m128i*>(at);
        return {_mm_load_si128(v), _mm_load_si128(v + 1), _mm_load_si128(v + 2), _mm_load_si128(v + 3)};
    }
    MKQV_SSE2 static Bytes load_unaligned(const unsigned char* at) {
        const __m128i* v = reinterpret_cast<const __m128i*>(at);
        return {_mm_loadu_si128(v), _mm_loadu_si128(v + 1), _mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)};
    }

    MKQV_SSE2 static Marks eq(const Bytes& bytes, unsigned char byte) {
        const __m128i wanted = _mm_set1_epi8(static_cast<char>(byte));
        return {_mm_cmpeq_epi8(bytes.part[0], wanted), _mm_cmpeq_epi8(bytes.part[1], wanted),
                _mm_cmpeq_epi8(bytes.part[2], wanted), _mm_cmpeq_epi8(bytes.part[3], wanted)};
    }

    MKQV_SSE2 static Marks identifier_chars(const Bytes& bytes) {
        return {identifier_bytes(bytes.part[0]), identifier_bytes(bytes.part[1]), identifier_bytes(bytes.part[2]),
                identifier_bytes(bytes.part[3])};
    }

    MKQV_SSE2 static Marks bit_and(const Marks& first, const Marks& second) {
        return {_mm_and_si128(first.part[0], second.part[0]), _mm_and_si128(first.part[1], second.part[1]),
                _mm_and_si128(first.part[2], second.part[2]), _mm_and_si128(first.part[3], second.part[3])};
    }

    MKQV_SSE2 static Marks bit_andnot(const Marks& first, const Marks& second) {
        return {_mm_andnot_si128(second.part[0], first.part[0]), _mm_andnot_si128(second.part[1], first.part[1]),
                _mm_andnot_si128(second.part[2], first.part[2]), _mm_andnot_si128(second.part[3], first.part[3])};
    }

    MKQV_SSE2 static std::uint64_t to_bitmask(const Marks& marks) {
        const auto low =
            static_cast<std::uint32_t>(_mm_movemask_epi8(marks.part[0]) | _mm_movemask_epi8(marks.part[1]) << 16);
        const auto high =
            static_cast<std::uint32_t>(_mm_movemask_epi8(marks.part[2]) | _mm_movemask_epi8(marks.part[3]) << 16);
        return std::uint64_t{low} | std::uint64_t{high} << 32;
    }

    MKQV_SSE2 static bool any(const Marks& marks) { return _mm_movemask_epi8(folded(marks)) != 0; }

    MKQV_SSE2 static void or_accumulate(Accumulator& accumulator, const Marks& marks) {
        accumulator = _mm_or_si128(accumulator, folded(marks));
    }

    MKQV_SSE2 static bool any_accumulated(const Accumulator& accumulator) {
        return _mm_movemask_epi8(accumulator) != 0;
    }

    MKQV_SSE2 static GroupLook look_at_group(const unsigned char* at) {
        const __m128i* v = reinterpret_cast<const __m128i*>(at);
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i ctrl_z = _mm_set1_epi8(static_cast<char>(kCtrlZ));
        // Unrolled in full, which GCC does not do of itself everywhere (bench/RESULTS.md).
        __m128i quotes = _mm_setzero_si128();
        __m128i ctrl_zs = _mm_setzero_si128();
#pragma GCC unroll 16
        for (std::size_t i = 0; i < kGroupSize / sizeof(__m128i); ++i) {
            const __m128i bytes = _mm_load_si128(v + i);
            quotes = _mm_or_si128(quotes, _mm_cmpeq_epi8(bytes, quote));
            ctrl_zs = _mm_or_si128(ctrl_zs, _mm_cmpeq_epi8(bytes, ctrl_z));
        }
        return {_mm_movemask_epi8(quotes) != 0, _mm_movemask_epi8(ctrl_zs) != 0};
    }

private:
    // The four parts' marks ORed into one.
    MKQV_SSE2 static __m128i folded(const Marks& marks) {
        return _mm_or_si128(_mm_or_si128(marks.part[0], marks.part[1]), _mm_or_si128(marks.part[2], marks.part[3]));
    }

    // Vector compares of bytes are signed. Added to a byte, this moves `first` to -128, so
    // that one signed compare with biased_bound tests a whole range that starts there.
    static constexpr char bias_for(char first) { return static_cast<char>(-128 - first); }
    // The bound of a range of `count` bytes that bias_for has moved to start at -128.
    static constexpr char biased_bound(int count) { return static_cast<char>(-128 + count); }

    // 0xFF where a byte is an ASCII digit, letter or hyphen; the bit 0x20 folds upper-case
    // letters into lower-case ones first.
    MKQV_SSE2 static __m128i identifier_bytes(__m128i v) {
        const __m128i digit =
            _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(bias_for('0'))), _mm_set1_epi8(biased_bound(10)));
        const __m128i letter =
            _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8(bias_for('a'))),
                           _mm_set1_epi8(biased_bound(26)));
        return _mm_or_si128(_mm_or_si128(digit, letter), _mm_cmpeq_epi8(v, _mm_set1_epi8('-')));
    }
};
static_assert(MaskPrimitives<Sse2Primitives>);

MKQV_SSE2_ENTRY PlanNotes plan_block_sse2(const unsigned char* block, std::size_t length, const BlockSurvey* survey,
                                          CarriageReturns carriage_returns, BlockPlan& plan) {
    return plan_block_with<Sse2Primitives>(block, length, survey, carriage_returns, plan);
}

MKQV_SSE2_ENTRY std::size_t survey_block_sse2(const unsigned char* block, std::size_t length, BlockSurvey& survey) {
    return survey_block_with<Sse2Primitives>(block, length, survey);
}

MKQV_SSE2_ENTRY ChunkMasks chunk_masks_sse2(const unsigned char* chunk) {
    return chunk_masks_with<Sse2Primitives>(chunk);
}

}  // namespace

extern const MaskKernel kSse2Kernel = {survey_block_sse2, plan_block_sse2, chunk_masks_sse2};
