// The mask builder for NEON: 16 bytes per compare. Every AArch64 processor has it, so the
// file is compiled for the build's own target and used without asking.

#include <arm_neon.h>

#include "block_mask_loops.h"
#include "chunk_masks.h"
#include "identifier_starts.h"

// The functions that the scanner calls, with everything they call inlined, as in the other
// builders: the view's constants then stay in registers across a block.
#define MKQV_NEON_ENTRY [[gnu::flatten]]

namespace {

// The weight of each byte's bit in its group of eight, twice over: a compare result ANDed
// with it keeps one distinct bit per byte, which pairwise adds gather into the mask's bytes.
constexpr std::uint8_t kBitOfByte[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};

static_assert(kGroupSize == 16 * sizeof(uint8x16_t), "look_at_group unrolls its loop over a group in full");

class NeonChunk {
public:
    NeonChunk()
        : quote_(vdupq_n_u8('"')),
          hyphen_(vdupq_n_u8('-')),
          carriage_return_(vdupq_n_u8('\r')),
          line_feed_(vdupq_n_u8('\n')),
          ctrl_z_(vdupq_n_u8(0x1A)),
          digit_zero_(vdupq_n_u8('0')),
          ten_(vdupq_n_u8(10)),
          case_bit_(vdupq_n_u8(0x20)),
          letter_a_(vdupq_n_u8('a')),
          twenty_six_(vdupq_n_u8(26)),
          bit_of_byte_(vld1q_u8(kBitOfByte)) {}
    NeonChunk(const NeonChunk&) = delete;
    NeonChunk& operator=(const NeonChunk&) = delete;

    // Nonzero when the chunk holds a quote; which bits are set is not to be relied on.
    std::uint64_t quote_bits(const unsigned char* chunk) const {
        const uint8x16x4_t v = vld1q_u8_x4(chunk);
        return any_bits(any_equal(v, quote_));
    }

    // Whether the 256 bytes at `group` hold a quote and a Ctrl-Z, in one pass over them.
    GroupLook look_at_group(const unsigned char* group) const {
        uint8x16_t quotes = vdupq_n_u8(0);
        uint8x16_t ctrl_zs = vdupq_n_u8(0);
#pragma GCC unroll 16
        for (std::size_t at = 0; at < kGroupSize; at += sizeof(uint8x16_t)) {
            const uint8x16_t bytes = vld1q_u8(group + at);
            quotes = vorrq_u8(quotes, vceqq_u8(bytes, quote_));
            ctrl_zs = vorrq_u8(ctrl_zs, vceqq_u8(bytes, ctrl_z_));
        }
        return {any_bits(quotes) != 0, any_bits(ctrl_zs) != 0};
    }

    std::uint64_t ctrl_z_bits(const unsigned char* chunk) const { return equal_bits(vld1q_u8_x4(chunk), ctrl_z_); }

    // Where the CRs are not judged, the chunk's go into no mask, and the quotes' mask says only
    // whether there is one (ChunkMasks::quotes): the CRs are only noted, for
    // noted_carriage_return, all of them where the CRs are taken as absent, those before
    // anything but a line feed where they are taken as before line feeds. Where `kCtrlZ` is
    // true its Ctrl-Zs are noted for noted_ctrl_z.
    template <CarriageReturns kCrs, bool kCtrlZ>
    ChunkMasks masks_of(const unsigned char* chunk) {
        const uint8x16x4_t v = vld1q_u8_x4(chunk);
        std::uint64_t carriage_returns = 0;
        if constexpr (kCrs == CarriageReturns::judged) {
            carriage_returns = equal_bits(v, carriage_return_);
        } else if constexpr (kCrs == CarriageReturns::before_line_feeds) {
            noted_ = vorrq_u8(
                noted_,
                vorrq_u8(vorrq_u8(cr_not_before_lf(v.val[0], chunk + 1), cr_not_before_lf(v.val[1], chunk + 17)),
                         vorrq_u8(cr_not_before_lf(v.val[2], chunk + 33), cr_not_before_lf(v.val[3], chunk + 49))));
        } else {
            noted_ = vorrq_u8(noted_, any_equal(v, carriage_return_));
        }
        if constexpr (kCtrlZ) {
            noted_ctrl_zs_ = vorrq_u8(noted_ctrl_zs_, any_equal(v, ctrl_z_));
        }
        std::uint64_t quotes;
        if constexpr (kCrs == CarriageReturns::judged) {
            quotes = equal_bits(v, quote_);
        } else {  // whether there is any
            quotes = any_bits(any_equal(v, quote_));
        }
        return {quotes,
                bits_of(identifier_bytes(v.val[0]), identifier_bytes(v.val[1]), identifier_bytes(v.val[2]),
                        identifier_bytes(v.val[3])),
                bits_of(quote_before_hyphen(v.val[0], chunk), quote_before_hyphen(v.val[1], chunk + 16),
                        quote_before_hyphen(v.val[2], chunk + 32), quote_before_hyphen(v.val[3], chunk + 48)),
                carriage_returns};
    }

    // Whether the chunks whose masks were built with the CRs taken as `kCrs` held one that
    // the plan leaves out.
    template <CarriageReturns>
    bool noted_carriage_return() const {
        return any_bits(noted_) != 0;
    }

    bool noted_ctrl_z() const { return any_bits(noted_ctrl_zs_) != 0; }

private:
    // The 64 compare results, one bit per byte. NEON has no instruction that gathers a bit per
    // byte: each byte keeps its own bit of bit_of_byte_, and three rounds of pairwise adds sum
    // each run of eight bytes into one byte of the mask, in order.
    std::uint64_t bits_of(uint8x16_t m0, uint8x16_t m1, uint8x16_t m2, uint8x16_t m3) const {
        const uint8x16_t low = vpaddq_u8(vandq_u8(m0, bit_of_byte_), vandq_u8(m1, bit_of_byte_));
        const uint8x16_t high = vpaddq_u8(vandq_u8(m2, bit_of_byte_), vandq_u8(m3, bit_of_byte_));
        const uint8x16_t fours = vpaddq_u8(low, high);
        return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(fours, fours)), 0);
    }

    std::uint64_t equal_bits(const uint8x16x4_t& v, uint8x16_t wanted) const {
        return bits_of(vceqq_u8(v.val[0], wanted), vceqq_u8(v.val[1], wanted), vceqq_u8(v.val[2], wanted),
                       vceqq_u8(v.val[3], wanted));
    }

    // Nonzero where any byte of the compare result `m` is set: each byte narrowed to four
    // bits, which one general register holds.
    static std::uint64_t any_bits(uint8x16_t m) {
        return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(m), 4)), 0);
    }

    // 0xFF where a byte of `v`, read at `at`, is a quote with a hyphen as the ninth byte after it.
    uint8x16_t quote_before_hyphen(uint8x16_t v, const unsigned char* at) const {
        return vandq_u8(vceqq_u8(v, quote_), vceqq_u8(vld1q_u8(at + kHyphenIndex + 1), hyphen_));
    }

    // 0xFF in the bytes where any of the four equals `wanted`.
    static uint8x16_t any_equal(const uint8x16x4_t& v, uint8x16_t wanted) {
        return vorrq_u8(vorrq_u8(vceqq_u8(v.val[0], wanted), vceqq_u8(v.val[1], wanted)),
                        vorrq_u8(vceqq_u8(v.val[2], wanted), vceqq_u8(v.val[3], wanted)));
    }

    // 0xFF where a byte of `v` is a CR and the byte after it, at `after`, no line feed.
    uint8x16_t cr_not_before_lf(uint8x16_t v, const unsigned char* after) const {
        return vbicq_u8(vceqq_u8(v, carriage_return_), vceqq_u8(vld1q_u8(after), line_feed_));
    }

    // 0xFF where a byte is an ASCII digit, letter or hyphen. The compares are unsigned, so a
    // subtraction moves each range to start at zero, and one compare tests all of it; the bit
    // 0x20 folds upper-case letters into lower-case ones first.
    uint8x16_t identifier_bytes(uint8x16_t v) const {
        const uint8x16_t digit = vcltq_u8(vsubq_u8(v, digit_zero_), ten_);
        const uint8x16_t letter = vcltq_u8(vsubq_u8(vorrq_u8(v, case_bit_), letter_a_), twenty_six_);
        return vorrq_u8(vorrq_u8(digit, letter), vceqq_u8(v, hyphen_));
    }

    const uint8x16_t quote_;
    const uint8x16_t hyphen_;
    const uint8x16_t carriage_return_;
    const uint8x16_t line_feed_;
    const uint8x16_t ctrl_z_;
    const uint8x16_t digit_zero_;
    const uint8x16_t ten_;
    const uint8x16_t case_bit_;
    const uint8x16_t letter_a_;
    const uint8x16_t twenty_six_;
    const uint8x16_t bit_of_byte_;
    uint8x16_t noted_ = vdupq_n_u8(0);
    uint8x16_t noted_ctrl_zs_ = vdupq_n_u8(0);
};

MKQV_NEON_ENTRY PlanNotes plan_block_neon(const unsigned char* block, std::size_t length, const BlockSurvey* survey,
                                          CarriageReturns carriage_returns, BlockPlan& plan) {
    return plan_block_with<NeonChunk>(block, length, survey, carriage_returns, plan);
}

MKQV_NEON_ENTRY std::size_t survey_block_neon(const unsigned char* block, std::size_t length, BlockSurvey& survey) {
    return survey_block_with<NeonChunk>(block, length, survey);
}

MKQV_NEON_ENTRY ChunkMasks chunk_masks_neon(const unsigned char* chunk) {
    NeonChunk view;
    return view.masks_of<CarriageReturns::judged, false>(chunk);
}

}  // namespace

extern const MaskKernel kNeonMasks = {survey_block_neon, plan_block_neon, chunk_masks_neon};
