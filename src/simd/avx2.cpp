// The AVX2 mask kernel, its primitives and its entry points: a chunk in two registers of 32 bytes,
// its identifier characters classified by table look-ups. Used where the processor and the system
// have AVX2, by the 32-bit Windows build too.

#include <immintrin.h>

#include <algorithm>

#include "scan/block.h"
#include "simd/kernel.h"
#include "simd/nibble_classes.h"
#include "simd/walks.h"

// Every processor with AVX2 has BMI1 and BMI2 too, whose shifts by a register and bit
// instructions the judging of starts uses; the run-time check asks for all three.
#define MKQV_AVX2 [[gnu::target("avx2,bmi,bmi2")]]
// The planner and the test's chunk masks, with everything they call inlined, so that the
// primitives' constants stay in registers across a block. The survey is inlined as it stands,
// which takes fewer instructions (bench/RESULTS.md).
#define MKQV_AVX2_ENTRY [[gnu::target("avx2,bmi,bmi2"), gnu::flatten]]

namespace {

class Avx2Primitives : NibbleClasses {
public:
    // In Marks, a byte's top bit is its truth, which is all that a mask takes of it.
    struct Bytes {
        __m256i half[2];
    };
    using Marks = Bytes;
    using Accumulator = __m256i;

    MKQV_AVX2 Avx2Primitives() : by_low_half_(table<by_low>()), by_high_half_(table<by_high>()) {}

    MKQV_AVX2 static Bytes load(const unsigned char* at) {
        const __m256i* v = reinterpret_cast<const __m256i*>(at);
        return {_mm256_load_si256(v), _mm256_load_si256(v + 1)};
    }
    MKQV_AVX2 static Bytes load_unaligned(const unsigned char* at) {
        const __m256i* v = reinterpret_cast<const __m256i*>(at);
        return {_mm256_loadu_si256(v), _mm256_loadu_si256(v + 1)};
    }

    MKQV_AVX2 static Marks eq(const Bytes& bytes, unsigned char byte) {
        const __m256i wanted = _mm256_set1_epi8(static_cast<char>(byte));
        return {_mm256_cmpeq_epi8(bytes.half[0], wanted), _mm256_cmpeq_epi8(bytes.half[1], wanted)};
    }

    MKQV_AVX2 Marks identifier_chars(const Bytes& bytes) const {
        return {identifier_bytes(bytes.half[0]), identifier_bytes(bytes.half[1])};
    }

    MKQV_AVX2 static Marks bit_and(const Marks& first, const Marks& second) {
        return {_mm256_and_si256(first.half[0], second.half[0]), _mm256_and_si256(first.half[1], second.half[1])};
    }

    MKQV_AVX2 static Marks bit_andnot(const Marks& first, const Marks& second) {
        return {_mm256_andnot_si256(second.half[0], first.half[0]), _mm256_andnot_si256(second.half[1], first.half[1])};
    }

    MKQV_AVX2 static std::uint64_t to_bitmask(const Marks& marks) {
        return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(marks.half[0]))} |
               std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(marks.half[1]))} << 32;
    }

    MKQV_AVX2 static bool any(const Marks& marks) {
        return _mm256_movemask_epi8(_mm256_or_si256(marks.half[0], marks.half[1])) != 0;
    }

    MKQV_AVX2 static void or_accumulate(Accumulator& accumulator, const Marks& marks) {
        accumulator = _mm256_or_si256(accumulator, _mm256_or_si256(marks.half[0], marks.half[1]));
    }

    MKQV_AVX2 static bool any_accumulated(const Accumulator& accumulator) {
        return _mm256_movemask_epi8(accumulator) != 0;
    }

    MKQV_AVX2 static GroupLook look_at_group(const unsigned char* at) {
        const __m256i* v = reinterpret_cast<const __m256i*>(at);
        const __m256i quote = _mm256_set1_epi8('"');
        const __m256i ctrl_z = _mm256_set1_epi8(static_cast<char>(kCtrlZ));
        // Unrolled in full, which GCC does not do of itself everywhere (bench/RESULTS.md).
        __m256i quotes = _mm256_setzero_si256();
        __m256i ctrl_zs = _mm256_setzero_si256();
#pragma GCC unroll 8
        for (std::size_t i = 0; i < kGroupSize / sizeof(__m256i); ++i) {
            const __m256i bytes = _mm256_load_si256(v + i);
            quotes = _mm256_or_si256(quotes, _mm256_cmpeq_epi8(bytes, quote));
            ctrl_zs = _mm256_or_si256(ctrl_zs, _mm256_cmpeq_epi8(bytes, ctrl_z));
        }
        return {_mm256_movemask_epi8(quotes) != 0, _mm256_movemask_epi8(ctrl_zs) != 0};
    }

private:
    // All bits set where a byte of `v` is an identifier character: where it has a class
    // (NibbleClasses). The classes stand below the top bit, so a signed compare with zero tells
    // that, without the constant of a third look-up, which a 32-bit build reloads for each chunk
    // (bench/RESULTS.md).
    static_assert(std::max({kDigit, kAToO, kPToZ, kHyphen}) < 7, "the classes stand below a byte's top bit");
    MKQV_AVX2 __m256i identifier_bytes(__m256i v) const {
        const __m256i low = _mm256_shuffle_epi8(by_low_half_, v);
        const __m256i high =
            _mm256_shuffle_epi8(by_high_half_, _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F)));
        return _mm256_cmpgt_epi8(_mm256_and_si256(low, high), _mm256_setzero_si256());
    }

    // The table of `entry` by the low four bits of an index, in both lanes.
    template <char (*entry)(int)>
    MKQV_AVX2 static __m256i table() {
        return _mm256_setr_epi8(entry(0), entry(1), entry(2), entry(3), entry(4), entry(5), entry(6), entry(7),
                                entry(8), entry(9), entry(10), entry(11), entry(12), entry(13), entry(14), entry(15),
                                entry(0), entry(1), entry(2), entry(3), entry(4), entry(5), entry(6), entry(7),
                                entry(8), entry(9), entry(10), entry(11), entry(12), entry(13), entry(14), entry(15));
    }

    const __m256i by_low_half_;
    const __m256i by_high_half_;
};
static_assert(MaskPrimitives<Avx2Primitives>);

MKQV_AVX2_ENTRY PlanNotes plan_block_avx2(const unsigned char* block, std::size_t length, const BlockSurvey* survey,
                                          CarriageReturns carriage_returns, BlockPlan& plan) {
    return plan_block_with<Avx2Primitives>(block, length, survey, carriage_returns, plan);
}

MKQV_AVX2 std::size_t survey_block_avx2(const unsigned char* block, std::size_t length, BlockSurvey& survey) {
    return survey_block_with<Avx2Primitives>(block, length, survey);
}

MKQV_AVX2_ENTRY ChunkMasks chunk_masks_avx2(const unsigned char* chunk) {
    return chunk_masks_with<Avx2Primitives>(chunk);
}

}  // namespace

extern const MaskKernel kAvx2Kernel = {survey_block_avx2, plan_block_avx2, chunk_masks_avx2};
