// The mask builder for AVX-512: a chunk is one 64-byte register, and each compare gives the
// chunk's 64-bit mask at once, with no step from vector to mask. Used where the processor and
// the system have AVX-512BW, by the 32-bit Windows build too.

#include <immintrin.h>

#include "block_mask_loops.h"
#include "chunk_masks.h"
#include "identifier_starts.h"
#include "nibble_classes.h"

// AVX-512BW's byte compares and shuffles, and the BMI1 and BMI2 that every processor with it
// has, whose bit instructions judge the starts; the run-time check asks for all of them.
#define MKQV_AVX512 [[gnu::target("avx512f,avx512bw,bmi,bmi2")]]
// The planner and the test's mask builder, with everything they call inlined, as in the
// AVX2 builder.
#define MKQV_AVX512_ENTRY [[gnu::target("avx512f,avx512bw,bmi,bmi2"), gnu::flatten]]

namespace {

class Avx512Chunk : NibbleClasses {
public:
    MKQV_AVX512 Avx512Chunk()
        : quote_(_mm512_set1_epi8('"')),
          ctrl_z_(_mm512_set1_epi8(0x1A)),
          line_feed_(_mm512_set1_epi8('\n')),
          hyphen_(_mm512_set1_epi8('-')),
          low_half_(_mm512_set1_epi8(0x0F)),
          by_low_half_(table<by_low>()),
          by_high_half_(table<by_high>()) {}
    Avx512Chunk(const Avx512Chunk&) = delete;
    Avx512Chunk& operator=(const Avx512Chunk&) = delete;

    // The chunk's quotes.
    MKQV_AVX512 std::uint64_t quote_bits(const unsigned char* chunk) const {
        return _cvtmask64_u64(_mm512_cmpeq_epi8_mask(load(chunk), quote_));
    }

    // Whether the 256 bytes at `group` hold a quote and a Ctrl-Z, in one pass over them: the
    // smallest of each byte XORed with the one looked for is zero where one stands.
    MKQV_AVX512 GroupLook look_at_group(const unsigned char* group) const {
        __m512i quotes = _mm512_xor_si512(load(group), quote_);
        __m512i ctrl_zs = _mm512_xor_si512(load(group), ctrl_z_);
#pragma GCC unroll 4
        for (std::size_t i = 1; i < kGroupSize / kChunkSize; ++i) {
            const __m512i bytes = load(group + i * kChunkSize);
            quotes = _mm512_min_epu8(quotes, _mm512_xor_si512(bytes, quote_));
            ctrl_zs = _mm512_min_epu8(ctrl_zs, _mm512_xor_si512(bytes, ctrl_z_));
        }
        const __m512i zero = _mm512_setzero_si512();
        return {_mm512_cmpeq_epi8_mask(quotes, zero) != 0, _mm512_cmpeq_epi8_mask(ctrl_zs, zero) != 0};
    }

    MKQV_AVX512 std::uint64_t ctrl_z_bits(const unsigned char* chunk) const {
        return _cvtmask64_u64(_mm512_cmpeq_epi8_mask(load(chunk), ctrl_z_));
    }

    // Where the CRs are not judged, the chunk's go into no mask. The classes of its bytes are
    // only noted, for noted_carriage_return: all of them where the CRs are taken as absent,
    // the CRs before anything but a line feed where they are taken as before line feeds.
    // Where `kCtrlZ` is true the classes are noted for noted_ctrl_z. The quotes' mask is
    // whole in every way, as it costs no more than telling whether there is one.
    template <CarriageReturns kCrs, bool kCtrlZ>
    MKQV_AVX512 ChunkMasks masks_of(const unsigned char* chunk) {
        const __m512i classes = classes_of(load(chunk));
        std::uint64_t carriage_returns = 0;
        if constexpr (kCrs == CarriageReturns::judged) {
            carriage_returns = _cvtmask64_u64(_mm512_test_epi8_mask(classes, only(kCarriageReturn)));
        } else if constexpr (kCrs == CarriageReturns::before_line_feeds) {
            const __mmask64 crs = _mm512_test_epi8_mask(classes, only(kCarriageReturn));
            noted_ = _kor_mask64(noted_, _mm512_mask_cmpneq_epi8_mask(crs, loadu(chunk + 1), line_feed_));
        }
        if constexpr (kCtrlZ || kCrs == CarriageReturns::absent) {
            noted_classes_ = _mm512_or_si512(noted_classes_, classes);
        }
        const __mmask64 quotes = _mm512_movepi8_mask(classes);  // the class of a quote is the top bit
        return {_cvtmask64_u64(quotes), _cvtmask64_u64(_mm512_test_epi8_mask(classes, low_half_)),
                _cvtmask64_u64(_mm512_mask_cmpeq_epi8_mask(quotes, loadu(chunk + kHyphenIndex + 1), hyphen_)),
                carriage_returns};
    }

    // Whether the chunks whose masks were built with the CRs taken as `kCrs` held one that
    // the plan leaves out.
    template <CarriageReturns kCrs>
    MKQV_AVX512 bool noted_carriage_return() const {
        if constexpr (kCrs == CarriageReturns::absent) {
            return _mm512_test_epi8_mask(noted_classes_, only(kCarriageReturn)) != 0;
        } else {
            return _cvtmask64_u64(noted_) != 0;
        }
    }

    MKQV_AVX512 bool noted_ctrl_z() const { return _mm512_test_epi8_mask(noted_classes_, only(kCtrlZ)) != 0; }

private:
    MKQV_AVX512 static __m512i load(const unsigned char* bytes) { return _mm512_load_si512(bytes); }
    MKQV_AVX512 static __m512i loadu(const unsigned char* bytes) { return _mm512_loadu_si512(bytes); }

    // Each byte's classes (NibbleClasses). The identifier characters' four lowest bits give
    // their mask in one test.
    MKQV_AVX512 __m512i classes_of(__m512i bytes) const {
        const __m512i low = _mm512_shuffle_epi8(by_low_half_, bytes);
        const __m512i high =
            _mm512_shuffle_epi8(by_high_half_, _mm512_and_si512(_mm512_srli_epi16(bytes, 4), low_half_));
        return _mm512_and_si512(low, high);
    }

    // The vector with only class `bit` set in every byte.
    MKQV_AVX512 static __m512i only(int bit) { return _mm512_set1_epi8(static_cast<char>(1 << bit)); }

    // The table of `entry` by the low four bits of an index, in each of the four lanes, as a
    // byte shuffle looks it up.
    template <char (*entry)(int)>
    MKQV_AVX512 static __m512i table() {
        return _mm512_broadcast_i32x4(_mm_setr_epi8(entry(0), entry(1), entry(2), entry(3), entry(4), entry(5),
                                                    entry(6), entry(7), entry(8), entry(9), entry(10), entry(11),
                                                    entry(12), entry(13), entry(14), entry(15)));
    }

    const __m512i quote_;
    const __m512i ctrl_z_;
    const __m512i line_feed_;
    const __m512i hyphen_;
    const __m512i low_half_;
    const __m512i by_low_half_;
    const __m512i by_high_half_;
    __mmask64 noted_ = 0;
    __m512i noted_classes_ = _mm512_setzero_si512();
};

MKQV_AVX512_ENTRY PlanNotes plan_block_avx512(const unsigned char* block, std::size_t length, const BlockSurvey* survey,
                                              CarriageReturns carriage_returns, BlockPlan& plan) {
    return plan_block_with<Avx512Chunk>(block, length, survey, carriage_returns, plan);
}

MKQV_AVX512 std::size_t survey_block_avx512(const unsigned char* block, std::size_t length, BlockSurvey& survey) {
    return survey_block_with<Avx512Chunk>(block, length, survey);
}

MKQV_AVX512_ENTRY ChunkMasks chunk_masks_avx512(const unsigned char* chunk) {
    Avx512Chunk view;
    return view.masks_of<CarriageReturns::judged, false>(chunk);
}

}  // namespace

extern const MaskKernel kAvx512Masks = {survey_block_avx512, plan_block_avx512, chunk_masks_avx512};
