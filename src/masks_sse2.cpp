// The mask builder for SSE2: 16 bytes per compare. x86-64 always has it; a 32-bit x86 build
// compiles this file for SSE2 alone and uses it only where the processor says it has it.

#include <emmintrin.h>

#include "block_mask_loops.h"
#include "chunk_masks.h"
#include "identifier_starts.h"

#define MKQV_SSE2 [[gnu::target("sse2")]]
// The functions that the scanner calls, with everything they call inlined: at -O2, where the
// 32-bit build compiles this file, GCC would leave the view's masks_of a function of its own.
// No code of this file for SSE2 stands outside these functions.
#define MKQV_SSE2_ENTRY [[gnu::target("sse2"), gnu::flatten]]

namespace {

// Vector compares of bytes are signed. Added to a byte, this moves `first` to -128, so that
// one signed compare with biased_bound tests a whole range that starts there.
constexpr char bias_for(char first) { return static_cast<char>(-128 - first); }

// The bound of a range of `count` bytes that bias_for has moved to start at -128.
constexpr char biased_bound(int count) { return static_cast<char>(-128 + count); }

class Sse2Chunk {
public:
    MKQV_SSE2 Sse2Chunk()
        : quote_(_mm_set1_epi8('"')),
          hyphen_(_mm_set1_epi8('-')),
          carriage_return_(_mm_set1_epi8('\r')),
          line_feed_(_mm_set1_epi8('\n')),
          ctrl_z_(_mm_set1_epi8(0x1A)),
          to_digits_(_mm_set1_epi8(bias_for('0'))),
          ten_(_mm_set1_epi8(biased_bound(10))),
          case_bit_(_mm_set1_epi8(0x20)),
          to_letters_(_mm_set1_epi8(bias_for('a'))),
          twenty_six_(_mm_set1_epi8(biased_bound(26))) {}
    Sse2Chunk(const Sse2Chunk&) = delete;
    Sse2Chunk& operator=(const Sse2Chunk&) = delete;

    // Nonzero when the chunk holds a quote; which bits are set is not to be relied on.
    MKQV_SSE2 std::uint64_t quote_bits(const unsigned char* chunk) const {
        const __m128i* v = reinterpret_cast<const __m128i*>(chunk);
        return static_cast<std::uint32_t>(_mm_movemask_epi8(
            any_equal(_mm_load_si128(v), _mm_load_si128(v + 1), _mm_load_si128(v + 2), _mm_load_si128(v + 3), quote_)));
    }

    // Whether the 256 bytes at `group` hold a quote and a Ctrl-Z, in one pass over them.
    MKQV_SSE2 GroupLook look_at_group(const unsigned char* group) const {
        const __m128i* v = reinterpret_cast<const __m128i*>(group);
        // The loop is unrolled even at -O2, where the 32-bit build compiles this file: rolled,
        // it cost the 32-bit build a third more user time on a quote-free manifest.
        __m128i quotes = _mm_setzero_si128();
        __m128i ctrl_zs = _mm_setzero_si128();
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) {
            const __m128i bytes = _mm_load_si128(v + i);
            quotes = _mm_or_si128(quotes, _mm_cmpeq_epi8(bytes, quote_));
            ctrl_zs = _mm_or_si128(ctrl_zs, _mm_cmpeq_epi8(bytes, ctrl_z_));
        }
        return {_mm_movemask_epi8(quotes) != 0, _mm_movemask_epi8(ctrl_zs) != 0};
    }

    MKQV_SSE2 std::uint64_t ctrl_z_bits(const unsigned char* chunk) const {
        const __m128i* v = reinterpret_cast<const __m128i*>(chunk);
        return equal_bits(_mm_load_si128(v), _mm_load_si128(v + 1), _mm_load_si128(v + 2), _mm_load_si128(v + 3),
                          ctrl_z_);
    }

    // Where the CRs are not judged, the chunk's go into no mask, and the quotes' mask says only
    // whether there is one (ChunkMasks::quotes): the CRs are only noted, for
    // noted_carriage_return, all of them where the CRs are taken as absent, those before
    // anything but a line feed where they are taken as before line feeds. Where `kCtrlZ` is
    // true its Ctrl-Zs are noted for noted_ctrl_z.
    template <CarriageReturns kCrs, bool kCtrlZ>
    MKQV_SSE2 ChunkMasks masks_of(const unsigned char* chunk) {
        const __m128i* v = reinterpret_cast<const __m128i*>(chunk);
        const __m128i v0 = _mm_load_si128(v), v1 = _mm_load_si128(v + 1);
        const __m128i v2 = _mm_load_si128(v + 2), v3 = _mm_load_si128(v + 3);
        std::uint64_t carriage_returns = 0;
        if constexpr (kCrs == CarriageReturns::judged) {
            carriage_returns = equal_bits(v0, v1, v2, v3, carriage_return_);
        } else if constexpr (kCrs == CarriageReturns::before_line_feeds) {
            noted_ = _mm_or_si128(
                noted_, _mm_or_si128(_mm_or_si128(cr_not_before_lf(v0, chunk + 1), cr_not_before_lf(v1, chunk + 17)),
                                     _mm_or_si128(cr_not_before_lf(v2, chunk + 33), cr_not_before_lf(v3, chunk + 49))));
        } else {
            noted_ = _mm_or_si128(noted_, any_equal(v0, v1, v2, v3, carriage_return_));
        }
        if constexpr (kCtrlZ) {
            noted_ctrl_zs_ = _mm_or_si128(noted_ctrl_zs_, any_equal(v0, v1, v2, v3, ctrl_z_));
        }
        std::uint64_t quotes;
        if constexpr (kCrs == CarriageReturns::judged) {
            quotes = equal_bits(v0, v1, v2, v3, quote_);
        } else {  // whether there is any
            quotes = static_cast<std::uint32_t>(_mm_movemask_epi8(any_equal(v0, v1, v2, v3, quote_)));
        }
        return {quotes, bits_of(identifier_bytes(v0), identifier_bytes(v1), identifier_bytes(v2), identifier_bytes(v3)),
                bits_of(quote_before_hyphen(v0, chunk), quote_before_hyphen(v1, chunk + 16),
                        quote_before_hyphen(v2, chunk + 32), quote_before_hyphen(v3, chunk + 48)),
                carriage_returns};
    }

    // Whether the chunks whose masks were built with the CRs taken as `kCrs` held one that
    // the plan leaves out.
    template <CarriageReturns>
    MKQV_SSE2 bool noted_carriage_return() const {
        return _mm_movemask_epi8(noted_) != 0;
    }

    MKQV_SSE2 bool noted_ctrl_z() const { return _mm_movemask_epi8(noted_ctrl_zs_) != 0; }

private:
    // The 64 compare results, one bit per byte.
    MKQV_SSE2 static std::uint64_t bits_of(__m128i m0, __m128i m1, __m128i m2, __m128i m3) {
        const auto low = static_cast<std::uint32_t>(_mm_movemask_epi8(m0) | _mm_movemask_epi8(m1) << 16);
        const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(m2) | _mm_movemask_epi8(m3) << 16);
        return std::uint64_t{low} | std::uint64_t{high} << 32;
    }

    MKQV_SSE2 static std::uint64_t equal_bits(__m128i v0, __m128i v1, __m128i v2, __m128i v3, __m128i wanted) {
        return bits_of(_mm_cmpeq_epi8(v0, wanted), _mm_cmpeq_epi8(v1, wanted), _mm_cmpeq_epi8(v2, wanted),
                       _mm_cmpeq_epi8(v3, wanted));
    }

    // 0xFF where a byte of `v`, read at `at`, is a quote with a hyphen as the ninth byte after it.
    MKQV_SSE2 __m128i quote_before_hyphen(__m128i v, const unsigned char* at) const {
        const __m128i ninth = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + kHyphenIndex + 1));
        return _mm_and_si128(_mm_cmpeq_epi8(v, quote_), _mm_cmpeq_epi8(ninth, hyphen_));
    }

    // 0xFF in the bytes where any of the four equals `wanted`.
    MKQV_SSE2 static __m128i any_equal(__m128i v0, __m128i v1, __m128i v2, __m128i v3, __m128i wanted) {
        return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v0, wanted), _mm_cmpeq_epi8(v1, wanted)),
                            _mm_or_si128(_mm_cmpeq_epi8(v2, wanted), _mm_cmpeq_epi8(v3, wanted)));
    }

    // 0xFF where a byte of `v` is a CR and the byte after it, at `after`, no line feed.
    MKQV_SSE2 __m128i cr_not_before_lf(__m128i v, const unsigned char* after) const {
        return _mm_andnot_si128(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(after)), line_feed_),
                                _mm_cmpeq_epi8(v, carriage_return_));
    }

    // 0xFF where a byte is an ASCII digit, letter or hyphen; the bit 0x20 folds upper-case
    // letters into lower-case ones first.
    MKQV_SSE2 __m128i identifier_bytes(__m128i v) const {
        const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(v, to_digits_), ten_);
        const __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(v, case_bit_), to_letters_), twenty_six_);
        return _mm_or_si128(_mm_or_si128(digit, letter), _mm_cmpeq_epi8(v, hyphen_));
    }

    const __m128i quote_;
    const __m128i hyphen_;
    const __m128i carriage_return_;
    const __m128i line_feed_;
    const __m128i ctrl_z_;
    const __m128i to_digits_;
    const __m128i ten_;
    const __m128i case_bit_;
    const __m128i to_letters_;
    const __m128i twenty_six_;
    __m128i noted_ = _mm_setzero_si128();
    __m128i noted_ctrl_zs_ = _mm_setzero_si128();
};

MKQV_SSE2_ENTRY PlanNotes plan_block_sse2(const unsigned char* block, std::size_t length, const BlockSurvey* survey,
                                          CarriageReturns carriage_returns, BlockPlan& plan) {
    return plan_block_with<Sse2Chunk>(block, length, survey, carriage_returns, plan);
}

MKQV_SSE2_ENTRY std::size_t survey_block_sse2(const unsigned char* block, std::size_t length, BlockSurvey& survey) {
    return survey_block_with<Sse2Chunk>(block, length, survey);
}

MKQV_SSE2_ENTRY ChunkMasks chunk_masks_sse2(const unsigned char* chunk) {
    Sse2Chunk view;
    return view.masks_of<CarriageReturns::judged, false>(chunk);
}

}  // namespace

extern const MaskKernel kSse2Masks = {survey_block_sse2, plan_block_sse2, chunk_masks_sse2};
