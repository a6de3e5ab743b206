// The AVX-512 mask kernel, its primitives and its entry points: a chunk is one 64-byte register,
// and each compare gives the chunk's 64-bit mask at once, with no step from vector to mask. Used
// where the processor and the system have AVX-512BW, by the 32-bit Windows build too.

#include <immintrin.h>

#include "scan/block.h"
#include "simd/kernel.h"
#include "simd/nibble_classes.h"
#include "simd/walks.h"

// AVX-512BW's byte compares and shuffles, and the BMI1 and BMI2 that every processor with it
// has, whose bit instructions judge the starts; the run-time check asks for all of them.
#define MKQV_AVX512 [[gnu::target("avx512f,avx512bw,bmi,bmi2")]]
// The planner and the test's chunk masks, with everything they call inlined, as in the AVX2
// file.
#define MKQV_AVX512_ENTRY [[gnu::target("avx512f,avx512bw,bmi,bmi2"), gnu::flatten]]

namespace {

class Avx512Primitives : NibbleClasses {
public:
    // In a struct, which the shared walks, compiled for no target of their own, may pass: a
    // vector of 64 bytes would take another calling convention there, which compilers refuse.
    struct Bytes {
        __m512i all;
    };
    using Marks = __mmask64;
    using Accumulator = __mmask64;

    MKQV_AVX512 Avx512Primitives() : by_low_half_(table<by_low>()), by_high_half_(table<by_high>()) {}

    MKQV_AVX512 static Bytes load(const unsigned char* at) { return {_mm512_load_si512(at)}; }
    MKQV_AVX512 static Bytes load_unaligned(const unsigned char* at) { return {_mm512_loadu_si512(at)}; }

    MKQV_AVX512 static Marks eq(const Bytes& bytes, unsigned char byte) {
        return _mm512_cmpeq_epi8_mask(bytes.all, _mm512_set1_epi8(static_cast<char>(byte)));
    }

    // The bytes whose classes by either half (NibbleClasses) share a bit.
    MKQV_AVX512 Marks identifier_chars(const Bytes& bytes) const {
        const __m512i low = _mm512_shuffle_epi8(by_low_half_, bytes.all);
        const __m512i high = _mm512_shuffle_epi8(
            by_high_half_, _mm512_and_si512(_mm512_srli_epi16(bytes.all, 4), _mm512_set1_epi8(0x0F)));
        return _mm512_test_epi8_mask(low, high);
    }

    MKQV_AVX512 static Marks bit_and(const Marks& first, const Marks& second) { return _kand_mask64(first, second); }
    MKQV_AVX512 static Marks bit_andnot(const Marks& first, const Marks& second) {
        return _kandn_mask64(second, first);
    }

    MKQV_AVX512 static std::uint64_t to_bitmask(const Marks& marks) { return _cvtmask64_u64(marks); }
    MKQV_AVX512 static bool any(const Marks& marks) { return _cvtmask64_u64(marks) != 0; }

    MKQV_AVX512 static void or_accumulate(Accumulator& accumulator, const Marks& marks) {
        accumulator = _kor_mask64(accumulator, marks);
    }
    MKQV_AVX512 static bool any_accumulated(const Accumulator& accumulator) { return _cvtmask64_u64(accumulator) != 0; }

    // The smallest of each byte XORed with the one looked for is zero where one stands.
    MKQV_AVX512 static GroupLook look_at_group(const unsigned char* at) {
        const __m512i quote = _mm512_set1_epi8('"');
        const __m512i ctrl_z = _mm512_set1_epi8(static_cast<char>(kCtrlZ));
        __m512i quotes = _mm512_xor_si512(_mm512_load_si512(at), quote);
        __m512i ctrl_zs = _mm512_xor_si512(_mm512_load_si512(at), ctrl_z);
#pragma GCC unroll 4
        for (std::size_t i = 1; i < kGroupSize / kChunkSize; ++i) {
            const __m512i bytes = _mm512_load_si512(at + i * kChunkSize);
            quotes = _mm512_min_epu8(quotes, _mm512_xor_si512(bytes, quote));
            ctrl_zs = _mm512_min_epu8(ctrl_zs, _mm512_xor_si512(bytes, ctrl_z));
        }
        const __m512i zero = _mm512_setzero_si512();
        return {_mm512_cmpeq_epi8_mask(quotes, zero) != 0, _mm512_cmpeq_epi8_mask(ctrl_zs, zero) != 0};
    }

private:
    // The table of `entry` by the low four bits of an index, in each of the four lanes, as a
    // byte shuffle looks it up: four words of four entries, the lowest entry in the lowest byte.
    // (A broadcast of one lane's vector would read an undefined vector, which GCC warns of.)
    template <char (*entry)(int)>
    MKQV_AVX512 static __m512i table() {
        const auto word = [](int first) {
            std::uint32_t bytes = 0;
            for (int i = 3; i >= 0; --i) {
                bytes = bytes << 8 | static_cast<unsigned char>(entry(first + i));
            }
            return static_cast<int>(bytes);
        };
        return _mm512_set4_epi32(word(12), word(8), word(4), word(0));
    }

    const __m512i by_low_half_;
    const __m512i by_high_half_;
};
static_assert(MaskPrimitives<Avx512Primitives>);

MKQV_AVX512_ENTRY PlanNotes plan_block_avx512(const unsigned char* block, std::size_t length, const BlockSurvey* survey,
                                              CarriageReturns carriage_returns, BlockPlan& plan) {
    return plan_block_with<Avx512Primitives>(block, length, survey, carriage_returns, plan);
}

MKQV_AVX512 std::size_t survey_block_avx512(const unsigned char* block, std::size_t length, BlockSurvey& survey) {
    return survey_block_with<Avx512Primitives>(block, length, survey);
}

MKQV_AVX512_ENTRY ChunkMasks chunk_masks_avx512(const unsigned char* chunk) {
    return chunk_masks_with<Avx512Primitives>(chunk);
}

}  // namespace

extern const MaskKernel kAvx512Kernel = {survey_block_avx512, plan_block_avx512, chunk_masks_avx512};
