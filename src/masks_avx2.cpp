// The mask builder for AVX2: 32 bytes per compare. Built for x86-64 only, and used where the
// processor and the system have AVX2.

#include <immintrin.h>

#include "block_mask_loops.h"
#include "chunk_masks.h"
#include "identifier_starts.h"

#define MKQV_AVX2 [[gnu::target("avx2")]]

namespace {

class Avx2Chunk {
public:
    MKQV_AVX2 Avx2Chunk()
        : quote_(_mm256_set1_epi8('"')),
          hyphen_(_mm256_set1_epi8('-')),
          carriage_return_(_mm256_set1_epi8('\r')),
          ctrl_z_(_mm256_set1_epi8(0x1A)),
          to_digits_(_mm256_set1_epi8(bias_for('0'))),
          ten_(_mm256_set1_epi8(biased_bound(10))),
          case_bit_(_mm256_set1_epi8(0x20)),
          to_letters_(_mm256_set1_epi8(bias_for('a'))),
          twenty_six_(_mm256_set1_epi8(biased_bound(26))) {}
    Avx2Chunk(const Avx2Chunk&) = delete;
    Avx2Chunk& operator=(const Avx2Chunk&) = delete;

    // Nonzero when the chunk holds a quote; which bits are set is not to be relied on.
    MKQV_AVX2 std::uint64_t quote_bits(const unsigned char* chunk) const {
        const __m256i* v = reinterpret_cast<const __m256i*>(chunk);
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(
            _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_load_si256(v), quote_),
                            _mm256_cmpeq_epi8(_mm256_load_si256(v + 1), quote_))));
    }

    MKQV_AVX2 bool holds_quote(const unsigned char* chunks) const { return holds(chunks, quote_); }

    MKQV_AVX2 bool holds_ctrl_z(const unsigned char* chunks) const { return holds(chunks, ctrl_z_); }

    MKQV_AVX2 std::uint64_t ctrl_z_bits(const unsigned char* chunk) const {
        const __m256i* v = reinterpret_cast<const __m256i*>(chunk);
        return bits_of(_mm256_cmpeq_epi8(_mm256_load_si256(v), ctrl_z_),
                       _mm256_cmpeq_epi8(_mm256_load_si256(v + 1), ctrl_z_));
    }

    MKQV_AVX2 ChunkMasks masks_of(const unsigned char* chunk) const {
        const __m256i* v = reinterpret_cast<const __m256i*>(chunk);
        const __m256i low = _mm256_load_si256(v), high = _mm256_load_si256(v + 1);
        return {bits_of(_mm256_cmpeq_epi8(low, quote_), _mm256_cmpeq_epi8(high, quote_)),
                bits_of(identifier_bytes(low), identifier_bytes(high)),
                bits_of(_mm256_cmpeq_epi8(low, hyphen_), _mm256_cmpeq_epi8(high, hyphen_)),
                bits_of(_mm256_cmpeq_epi8(low, carriage_return_), _mm256_cmpeq_epi8(high, carriage_return_))};
    }

private:
    // True when the 256 bytes at `chunks` hold a byte that `wanted` repeats.
    MKQV_AVX2 static bool holds(const unsigned char* chunks, __m256i wanted) {
        const __m256i* v = reinterpret_cast<const __m256i*>(chunks);
        const __m256i found = _mm256_or_si256(
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(_mm256_load_si256(v), wanted),
                                            _mm256_cmpeq_epi8(_mm256_load_si256(v + 1), wanted)),
                            _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_load_si256(v + 2), wanted),
                                            _mm256_cmpeq_epi8(_mm256_load_si256(v + 3), wanted))),
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(_mm256_load_si256(v + 4), wanted),
                                            _mm256_cmpeq_epi8(_mm256_load_si256(v + 5), wanted)),
                            _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_load_si256(v + 6), wanted),
                                            _mm256_cmpeq_epi8(_mm256_load_si256(v + 7), wanted))));
        return _mm256_movemask_epi8(found) != 0;
    }

    // The 64 compare results, one bit per byte.
    MKQV_AVX2 static std::uint64_t bits_of(__m256i low, __m256i high) {
        return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(low))} |
               std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32;
    }

    // 0xFF where a byte is an ASCII digit, letter or hyphen; the bit 0x20 folds upper-case
    // letters into lower-case ones first.
    MKQV_AVX2 __m256i identifier_bytes(__m256i v) const {
        const __m256i digit = _mm256_cmpgt_epi8(ten_, _mm256_add_epi8(v, to_digits_));
        const __m256i letter = _mm256_cmpgt_epi8(twenty_six_, _mm256_add_epi8(_mm256_or_si256(v, case_bit_), to_letters_));
        return _mm256_or_si256(_mm256_or_si256(digit, letter), _mm256_cmpeq_epi8(v, hyphen_));
    }

    const __m256i quote_;
    const __m256i hyphen_;
    const __m256i carriage_return_;
    const __m256i ctrl_z_;
    const __m256i to_digits_;
    const __m256i ten_;
    const __m256i case_bit_;
    const __m256i to_letters_;
    const __m256i twenty_six_;
};

}  // namespace

MKQV_AVX2 void plan_block_avx2(const unsigned char* block, std::size_t length, BlockPlan& plan) {
    plan_block_with<Avx2Chunk>(block, length, plan);
}

MKQV_AVX2 std::size_t find_ctrl_z_avx2(const unsigned char* block, std::size_t length) {
    return find_ctrl_z_in<Avx2Chunk>(block, length);
}

MKQV_AVX2 ChunkMasks chunk_masks_avx2(const unsigned char* chunk) {
    const Avx2Chunk view;
    return view.masks_of(chunk);
}
