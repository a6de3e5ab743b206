// The NEON mask kernel, its primitives and its entry points: a chunk in four registers of 16
// bytes. Every AArch64 processor has it, so the file is compiled for the build's own target and
// used without asking.

#include <arm_neon.h>

#include "scan/block.h"
#include "simd/kernel.h"
#include "simd/walks.h"

// The functions that the scanner calls, with everything they call inlined, as in the other
// files: the primitives' constants then stay in registers across a block.
#define MKQV_NEON_ENTRY [[gnu::flatten]]

namespace {

// The weight of each byte's bit in its group of eight, twice over: a compare result ANDed
// with it keeps one distinct bit per byte, which pairwise adds gather into the mask's bytes.
constexpr std::uint8_t kBitOfByte[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};

class NeonPrimitives {
public:
    using Bytes = uint8x16x4_t;
    using Marks = uint8x16x4_t;
    using Accumulator = uint8x16_t;

    NeonPrimitives() : bit_of_byte_(vld1q_u8(kBitOfByte)) {}

    static Bytes load(const unsigned char* at) { return vld1q_u8_x4(at); }
    static Bytes load_unaligned(const unsigned char* at) { return vld1q_u8_x4(at); }

    static Marks eq(const Bytes& bytes, unsigned char byte) {
        const uint8x16_t wanted = vdupq_n_u8(byte);
        return {{vceqq_u8(bytes.val[0], wanted), vceqq_u8(bytes.val[1], wanted), vceqq_u8(bytes.val[2], wanted),
                 vceqq_u8(bytes.val[3], wanted)}};
    }

    static Marks identifier_chars(const Bytes& bytes) {
        return {{identifier_bytes(bytes.val[0]), identifier_bytes(bytes.val[1]), identifier_bytes(bytes.val[2]),
                 identifier_bytes(bytes.val[3])}};
    }

    static Marks bit_and(const Marks& first, const Marks& second) {
        return {{vandq_u8(first.val[0], second.val[0]), vandq_u8(first.val[1], second.val[1]),
                 vandq_u8(first.val[2], second.val[2]), vandq_u8(first.val[3], second.val[3])}};
    }

    static Marks bit_andnot(const Marks& first, const Marks& second) {
        return {{vbicq_u8(first.val[0], second.val[0]), vbicq_u8(first.val[1], second.val[1]),
                 vbicq_u8(first.val[2], second.val[2]), vbicq_u8(first.val[3], second.val[3])}};
    }

    // NEON has no instruction that gathers a bit per byte: each byte keeps its own bit of
    // bit_of_byte_, and three rounds of pairwise adds sum each run of eight bytes into one byte
    // of the mask, in order.
    std::uint64_t to_bitmask(const Marks& marks) const {
        const uint8x16_t low = vpaddq_u8(vandq_u8(marks.val[0], bit_of_byte_), vandq_u8(marks.val[1], bit_of_byte_));
        const uint8x16_t high = vpaddq_u8(vandq_u8(marks.val[2], bit_of_byte_), vandq_u8(marks.val[3], bit_of_byte_));
        const uint8x16_t fours = vpaddq_u8(low, high);
        return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(fours, fours)), 0);
    }

    static bool any(const Marks& marks) { return any_accumulated(folded(marks)); }

    static void or_accumulate(Accumulator& accumulator, const Marks& marks) {
        accumulator = vorrq_u8(accumulator, folded(marks));
    }

    // Each byte narrowed to four bits, which one general register holds.
    static bool any_accumulated(const Accumulator& accumulator) {
        return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(accumulator), 4)), 0) != 0;
    }

    static GroupLook look_at_group(const unsigned char* at) {
        const uint8x16_t quote = vdupq_n_u8('"');
        const uint8x16_t ctrl_z = vdupq_n_u8(kCtrlZ);
        uint8x16_t quotes = vdupq_n_u8(0);
        uint8x16_t ctrl_zs = vdupq_n_u8(0);
        static_assert(kGroupSize == 16 * sizeof(uint8x16_t), "a group is the sixteen loads that the loop unrolls");
#pragma GCC unroll 16
        for (std::size_t i = 0; i < kGroupSize; i += sizeof(uint8x16_t)) {
            const uint8x16_t bytes = vld1q_u8(at + i);
            quotes = vorrq_u8(quotes, vceqq_u8(bytes, quote));
            ctrl_zs = vorrq_u8(ctrl_zs, vceqq_u8(bytes, ctrl_z));
        }
        return {any_accumulated(quotes), any_accumulated(ctrl_zs)};
    }

private:
    // The four registers' marks ORed into one.
    static uint8x16_t folded(const Marks& marks) {
        return vorrq_u8(vorrq_u8(marks.val[0], marks.val[1]), vorrq_u8(marks.val[2], marks.val[3]));
    }

    // 0xFF where a byte is an ASCII digit, letter or hyphen. The compares are unsigned, so a
    // subtraction moves each range to start at zero, and one compare tests all of it; the bit
    // 0x20 folds upper-case letters into lower-case ones first.
    static uint8x16_t identifier_bytes(uint8x16_t v) {
        const uint8x16_t digit = vcltq_u8(vsubq_u8(v, vdupq_n_u8('0')), vdupq_n_u8(10));
        const uint8x16_t letter = vcltq_u8(vsubq_u8(vorrq_u8(v, vdupq_n_u8(0x20)), vdupq_n_u8('a')), vdupq_n_u8(26));
        return vorrq_u8(vorrq_u8(digit, letter), vceqq_u8(v, vdupq_n_u8('-')));
    }

    const uint8x16_t bit_of_byte_;
};
static_assert(MaskPrimitives<NeonPrimitives>);

MKQV_NEON_ENTRY PlanNotes plan_block_neon(const unsigned char* block, std::size_t length, const BlockSurvey* survey,
                                          CarriageReturns carriage_returns, BlockPlan& plan) {
    return plan_block_with<NeonPrimitives>(block, length, survey, carriage_returns, plan);
}

MKQV_NEON_ENTRY std::size_t survey_block_neon(const unsigned char* block, std::size_t length, BlockSurvey& survey) {
    return survey_block_with<NeonPrimitives>(block, length, survey);
}

MKQV_NEON_ENTRY ChunkMasks chunk_masks_neon(const unsigned char* chunk) {
    return chunk_masks_with<NeonPrimitives>(chunk);
}

}  // namespace

extern const MaskKernel kNeonKernel = {survey_block_neon, plan_block_neon, chunk_masks_neon};
