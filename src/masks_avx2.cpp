// The mask builder for AVX2: 32 bytes per instruction, classified by table look-ups. Used
// where the processor and the system have AVX2, by the 32-bit Windows build too.

#include <immintrin.h>

#include "block_mask_loops.h"
#include "chunk_masks.h"
#include "identifier_starts.h"
#include "nibble_classes.h"

// Every processor with AVX2 has BMI1 and BMI2 too, whose shifts by a register and bit
// instructions the judging of starts uses; the run-time check asks for all three.
#define MKQV_AVX2 [[gnu::target("avx2,bmi,bmi2")]]
// The planner and the test's mask builder, with everything they call inlined: at -O2, where
// the 32-bit build compiles this file, GCC would leave the view's masks_of functions of their
// own. The survey is inlined as it stands; flattened, it takes a sixth more instructions.
#define MKQV_AVX2_ENTRY [[gnu::target("avx2,bmi,bmi2"), gnu::flatten]]

namespace {

class Avx2Chunk : NibbleClasses {
public:
    MKQV_AVX2 Avx2Chunk()
        : quote_(_mm256_set1_epi8('"')),
          ctrl_z_(_mm256_set1_epi8(0x1A)),
          line_feed_(_mm256_set1_epi8('\n')),
          hyphen_(_mm256_set1_epi8('-')),
          top_bit_(_mm256_set1_epi8(static_cast<char>(0x80))),
          low_half_(_mm256_set1_epi8(0x0F)),
          by_low_half_(table<by_low>()),
          by_high_half_(table<by_high>()),
          identifier_by_class_(table<identifier_by_class>()) {}
    Avx2Chunk(const Avx2Chunk&) = delete;
    Avx2Chunk& operator=(const Avx2Chunk&) = delete;

    // Nonzero when the chunk holds a quote; which bits are set is not to be relied on.
    MKQV_AVX2 std::uint64_t quote_bits(const unsigned char* chunk) const {
        const __m256i* v = reinterpret_cast<const __m256i*>(chunk);
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(
            _mm256_cmpeq_epi8(_mm256_load_si256(v), quote_), _mm256_cmpeq_epi8(_mm256_load_si256(v + 1), quote_))));
    }

    // Whether the 256 bytes at `group` hold a quote and a Ctrl-Z, in one pass over them.
    MKQV_AVX2 GroupLook look_at_group(const unsigned char* group) const {
        const __m256i* v = reinterpret_cast<const __m256i*>(group);
        // The loop is unrolled even at -O2, where the 32-bit build compiles this file: rolled,
        // it cost the 32-bit build a third more user time on a quote-free manifest.
        __m256i quotes = _mm256_setzero_si256();
        __m256i ctrl_zs = _mm256_setzero_si256();
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            const __m256i bytes = _mm256_load_si256(v + i);
            quotes = _mm256_or_si256(quotes, _mm256_cmpeq_epi8(bytes, quote_));
            ctrl_zs = _mm256_or_si256(ctrl_zs, _mm256_cmpeq_epi8(bytes, ctrl_z_));
        }
        return {_mm256_movemask_epi8(quotes) != 0, _mm256_movemask_epi8(ctrl_zs) != 0};
    }

    MKQV_AVX2 std::uint64_t ctrl_z_bits(const unsigned char* chunk) const {
        const __m256i* v = reinterpret_cast<const __m256i*>(chunk);
        return bits_of(_mm256_cmpeq_epi8(_mm256_load_si256(v), ctrl_z_),
                       _mm256_cmpeq_epi8(_mm256_load_si256(v + 1), ctrl_z_));
    }

    // Where the CRs are not judged, the chunk's go into no mask, and the quotes' mask says only
    // whether there is one (ChunkMasks::quotes). The classes of its bytes are only noted, for
    // noted_carriage_return: all of them where the CRs are taken as absent, those before
    // anything but a line feed where they are taken as before line feeds. Where `kCtrlZ` is
    // true the classes are noted for noted_ctrl_z.
    template <CarriageReturns kCrs, bool kCtrlZ>
    MKQV_AVX2 ChunkMasks masks_of(const unsigned char* chunk) {
        const __m256i* v = reinterpret_cast<const __m256i*>(chunk);
        const __m256i low = classes(_mm256_load_si256(v)), high = classes(_mm256_load_si256(v + 1));
        std::uint64_t carriage_returns = 0;
        if constexpr (kCrs == CarriageReturns::judged) {
            carriage_returns =
                bits_of(_mm256_slli_epi16(low, 7 - kCarriageReturn), _mm256_slli_epi16(high, 7 - kCarriageReturn));
        } else if constexpr (kCrs == CarriageReturns::before_line_feeds) {
            // The classes of the bytes that are followed by anything but a line feed.
            const __m256i* after = reinterpret_cast<const __m256i*>(chunk + 1);
            noted_ = _mm256_or_si256(
                noted_, _mm256_or_si256(
                            _mm256_andnot_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(after), line_feed_), low),
                            _mm256_andnot_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(after + 1), line_feed_), high)));
        }
        if constexpr (kCtrlZ || kCrs == CarriageReturns::absent) {
            noted_classes_ = _mm256_or_si256(noted_classes_, _mm256_or_si256(low, high));
        }
        std::uint64_t quotes;
        if constexpr (kCrs == CarriageReturns::judged) {
            quotes = bits_of(low, high);
        } else {  // whether there is any: the class of a quote is the top bit
            quotes = !_mm256_testz_si256(_mm256_or_si256(low, high), top_bit_);
        }
        return {
            quotes,
            bits_of(_mm256_shuffle_epi8(identifier_by_class_, low), _mm256_shuffle_epi8(identifier_by_class_, high)),
            bits_of(_mm256_and_si256(low, hyphens_at(chunk + kHyphenIndex + 1)),
                    _mm256_and_si256(high, hyphens_at(chunk + kHyphenIndex + 1 + 32))),
            carriage_returns};
    }

    // Whether the chunks whose masks were built with the CRs taken as `kCrs` held one that
    // the plan leaves out.
    template <CarriageReturns kCrs>
    MKQV_AVX2 bool noted_carriage_return() const {
        const __m256i noted = kCrs == CarriageReturns::absent ? noted_classes_ : noted_;
        return _mm256_movemask_epi8(_mm256_slli_epi16(noted, 7 - kCarriageReturn)) != 0;
    }

    MKQV_AVX2 bool noted_ctrl_z() const {
        return _mm256_movemask_epi8(_mm256_slli_epi16(noted_classes_, 7 - kCtrlZ)) != 0;
    }

private:
    // 0xFF where a byte of the 32 at `bytes` is a hyphen.
    MKQV_AVX2 __m256i hyphens_at(const unsigned char* bytes) const {
        return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)), hyphen_);
    }

    // The 64 compare results, one bit per byte.
    MKQV_AVX2 static std::uint64_t bits_of(__m256i low, __m256i high) {
        return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(low))} |
               std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32;
    }

    // Each byte's classes (NibbleClasses). The identifier characters' are the four lowest
    // bits, which a third look-up turns into a top bit for a mask: it sees only those four,
    // and gives nothing where the top bit is set.
    MKQV_AVX2 __m256i classes(__m256i v) const {
        const __m256i low = _mm256_shuffle_epi8(by_low_half_, v);
        const __m256i high = _mm256_shuffle_epi8(by_high_half_, _mm256_and_si256(_mm256_srli_epi16(v, 4), low_half_));
        return _mm256_and_si256(low, high);
    }

    static constexpr char identifier_by_class(int classes) { return static_cast<char>(classes != 0 ? 0x80 : 0); }
    // The table of `entry` by the low four bits of an index, in both lanes.
    template <char (*entry)(int)>
    MKQV_AVX2 static __m256i table() {
        return _mm256_setr_epi8(entry(0), entry(1), entry(2), entry(3), entry(4), entry(5), entry(6), entry(7),
                                entry(8), entry(9), entry(10), entry(11), entry(12), entry(13), entry(14), entry(15),
                                entry(0), entry(1), entry(2), entry(3), entry(4), entry(5), entry(6), entry(7),
                                entry(8), entry(9), entry(10), entry(11), entry(12), entry(13), entry(14), entry(15));
    }

    const __m256i quote_;
    const __m256i ctrl_z_;
    const __m256i line_feed_;
    const __m256i hyphen_;
    const __m256i top_bit_;
    const __m256i low_half_;
    const __m256i by_low_half_;
    const __m256i by_high_half_;
    const __m256i identifier_by_class_;
    __m256i noted_ = _mm256_setzero_si256();
    __m256i noted_classes_ = _mm256_setzero_si256();
};

MKQV_AVX2_ENTRY PlanNotes plan_block_avx2(const unsigned char* block, std::size_t length, const BlockSurvey* survey,
                                          CarriageReturns carriage_returns, BlockPlan& plan) {
    return plan_block_with<Avx2Chunk>(block, length, survey, carriage_returns, plan);
}

MKQV_AVX2 std::size_t survey_block_avx2(const unsigned char* block, std::size_t length, BlockSurvey& survey) {
    return survey_block_with<Avx2Chunk>(block, length, survey);
}

MKQV_AVX2_ENTRY ChunkMasks chunk_masks_avx2(const unsigned char* chunk) {
    Avx2Chunk view;
    return view.masks_of<CarriageReturns::judged, false>(chunk);
}

}  // namespace

extern const MaskKernel kAvx2Masks = {survey_block_avx2, plan_block_avx2, chunk_masks_avx2};
