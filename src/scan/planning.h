#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "identifier.h"
#include "scan/block.h"

// Planning a block from its masks, chunk by chunk, without looking at most of its
// candidates. Everything here is inline and free of vector instructions: each mask kernel's
// planner compiles it into its own loop (simd/walks.h).
//
// Only a quote that is followed by kIdentifierLength identifier characters, a hyphen at
// kHyphenIndex, can start an identifier: those quotes, a block's starts, fall out of the masks
// of a chunk and the next. Near the end of the block, where a candidate may go on in the next
// block, and where a CR matters, the scanner's plain loop decides instead: the plan hands
// those chunks to it.
//
// Why most carriage returns change nothing. The masks see every byte, but the scanner drops
// carriage returns. A CR before anything but an identifier character, a quote or another CR
// closes a candidate exactly as that byte would, so most CRs change nothing; where one of the
// others stands, the CR matters, and the chunk goes to the plain loop (plan_chunk).
//
// Which CRs count. A candidate that starts at a chunk's quote ends at most kCandidateReach
// bytes after it, so the CRs that matter in the next chunk count too. Those of the chunk
// before do not, since a CR matters only inside a candidate. Where that chunk holds a quote,
// it went to the plain loop for its CRs, and the plain loop leaves the scanner at a known
// place past them. Where it holds none, as in any stretch without quotes, a candidate reaches
// its CRs from the last chunk with a quote only through CRs of the chunk after that one,
// which made it a loop chunk, and the plain loop follows the candidate to its end.

// The bytes before which a CR matters: identifier characters, quotes and CRs.
inline std::uint64_t before_which_a_cr_matters(const ChunkMasks& chunk) {
    return chunk.identifier_chars | chunk.quotes | chunk.carriage_returns;
}

// The CRs of `chunk` that the plain loop must handle, as far as the chunk itself tells: those
// followed by an identifier character, a quote or a CR, and one in its last byte, which the
// next chunk's first byte may clear.
inline std::uint64_t carriage_returns_that_may_matter(const ChunkMasks& chunk) {
    return chunk.carriage_returns & (before_which_a_cr_matters(chunk) >> 1 | std::uint64_t{1} << 63);
}

// Those of `may_matter`, a chunk's CRs that may matter, that do, now that `next` tells of the
// last byte.
inline std::uint64_t carriage_returns_that_matter(std::uint64_t may_matter, const ChunkMasks& next) {
    return may_matter & (before_which_a_cr_matters(next) << 63 | ~(std::uint64_t{1} << 63));
}

// True when no CR in [from, to) matters: none stands before an identifier character, a quote
// or another CR. Part of what quote_opens relies on, checked where assertions are on.
inline bool no_carriage_return_matters(const unsigned char* from, const unsigned char* to) {
    for (const unsigned char* at = from; at < to; ++at) {
        if (at[0] == '\r' && (kByteClasses.of[at[1]] != 0 || at[1] == '\r')) {
            return false;
        }
    }
    return true;
}

// True when no CR that matters in [from, to) can stand inside a candidate that seeking from
// `seeking` on follows: before none of them, back to seeking, stands a quote with nothing but
// identifier characters and CRs after it. What "Which CRs count" above argues of the bytes before
// a start's chunk that quote_opens reads; checked where assertions are on.
inline bool no_candidate_holds_a_carriage_return_that_matters(const unsigned char* seeking, const unsigned char* from,
                                                              const unsigned char* to) {
    for (const unsigned char* at = from; at < to; ++at) {
        if (no_carriage_return_matters(at, at + 1)) {
            continue;
        }
        const unsigned char* before = at;
        while (before > seeking &&
               (kByteClasses.of[before[-1]] == ByteClasses::kIdentifierChar || before[-1] == '\r')) {
            --before;
        }
        if (before > seeking && before[-1] == '"') {
            return false;
        }
    }
    return true;
}

// True when the quote at bit `bit` of `chunk` is followed by kIdentifierLength identifier
// characters. For a quote at bit 60, say, they are bits 61 to 63 of `chunk` and bits 0 and on
// of `next`, shifted up by 63 - bit: ~bit & 63 is that, in one instruction less.
static_assert(kIdentifierLength < kChunkSize,
              "a start's run of identifier characters lies within its chunk's mask and the next one's");
inline bool has_identifier_run(const ChunkMasks& chunk, const ChunkMasks& next, unsigned bit) {
    constexpr std::uint64_t kRun = (std::uint64_t{1} << kIdentifierLength) - 1;
    const std::uint64_t after = chunk.identifier_chars >> bit >> 1 | next.identifier_chars << (~bit & 63);
    return (after & kRun) == kRun;
}

// Where pointers are 32-bit, each 64-bit mask takes a pair of the seven general registers, and
// a shift of one by a variable count a branch on whether the count passes 32, which a chunk's
// starts make a coin toss: there a chunk's starts are taken a half at a time, each judged by
// shifts of 32-bit words alone (bench/RESULTS.md).
constexpr bool kStartsTakenByHalves = sizeof(void*) < sizeof(std::uint64_t);

// has_identifier_run of a start at bit `bit` of `first`, the lowest of three 32-bit words of
// identifier characters in a row: the run is bits 1 to 31 of the 32 bits from the start on,
// and the lowest bits of the 32 after them.
static_assert(kIdentifierLength >= 31 && kIdentifierLength < 64,
              "a start's run of identifier characters ends in the second 32 bits from the start");
inline bool has_identifier_run_in_words(std::uint32_t first, std::uint32_t second, std::uint32_t third, unsigned bit) {
    constexpr std::uint32_t kRunAbove = (std::uint32_t{1} << (kIdentifierLength - 31)) - 1;
    const std::uint32_t from_start = first >> bit | (second << 1) << (31 - bit);
    const std::uint32_t above = second >> bit | (third << 1) << (31 - bit);
    return ((from_start | 1) & (above | ~kRunAbove)) == ~std::uint32_t{0};
}

// Adds to `plan` the starts among `quotes`, a half of a chunk's quotes before hyphens, whose
// bit 0 is the byte at `start`; `first`, `second` and `third` are the identifier characters
// from there on. As plan_chunk below.
inline void plan_half(std::uint32_t quotes, std::size_t start, std::uint32_t first, std::uint32_t second,
                      std::uint32_t third, BlockPlan& plan, std::size_t& count) {
    for (std::uint32_t left = quotes; left != 0; left &= left - 1) {
        const auto bit = static_cast<unsigned>(std::countr_zero(left));
        assert(count < std::size(plan.entries));
        plan.entries[count] = static_cast<std::uint32_t>(start + bit);
        count += has_identifier_run_in_words(first, second, third, bit) ? 1 : 0;
    }
}

// The most bytes between a candidate's opening quote and the byte after the one that closes
// it: its characters, the byte that closes it and the one after.
constexpr std::size_t kCandidateReach = kIdentifierLength + 2;
static_assert(kCandidateReach <= kChunkSize,
              "a candidate that a chunk's quote opens ends within the next chunk, whose CRs the planner counts");

// Adds to `plan` the chunk at offset `start`, with a quote in it: its starts, or the chunk as
// a loop chunk where a CR that counts matters. `may_matter` holds the CRs of this chunk that
// may matter, and moves on to the next one's; `count`, the entries so far, moves on past this
// chunk's. Where `kCarriageReturns` is false, the caller has made sure that no CR matters. The
// chunks at the block's end are left to plan_block_end.
template <bool kCarriageReturns>
inline void plan_chunk(std::size_t start, const ChunkMasks& chunk, const ChunkMasks& next, std::uint64_t& may_matter,
                       BlockPlan& plan, std::size_t& count) {
    if constexpr (kCarriageReturns) {
        // Worked out for every chunk: a branch on whether the chunks hold a CR at all would be
        // a coin toss in a manifest with CR LF line ends, and costs time even where there is
        // none (bench/RESULTS.md).
        const std::uint64_t here = carriage_returns_that_matter(may_matter, next);
        may_matter = carriage_returns_that_may_matter(next);
        if ((here | may_matter) != 0) {
            plan.entries[count++] = static_cast<std::uint32_t>(start) | BlockPlan::kLoopChunk;
            return;
        }
    }
    // The run check covers the first character after the quote too.
    if constexpr (kStartsTakenByHalves) {
        const auto word = [](std::uint64_t mask, unsigned half) {
            return static_cast<std::uint32_t>(mask >> (32 * half));
        };
        const std::uint64_t quotes = chunk.quotes_before_hyphens;
        const std::uint64_t here = chunk.identifier_chars;
        const std::uint64_t after = next.identifier_chars;
        plan_half(word(quotes, 0), start, word(here, 0), word(here, 1), word(after, 0), plan, count);
        plan_half(word(quotes, 1), start + 32, word(here, 1), word(after, 0), word(after, 1), plan, count);
        return;
    }
    for (std::uint64_t left = chunk.quotes_before_hyphens; left != 0; left &= left - 1) {
        const unsigned bit = lowest_bit(left);
        assert(count < std::size(plan.entries));
        plan.entries[count] = static_cast<std::uint32_t>(start + bit);
        count += has_identifier_run(chunk, next, bit) ? 1 : 0;
    }
}

// Where the chunks near the end of a block of `length` bytes start: a candidate that their
// quotes open may go on into the next block. A start in the block's last byte reaches
// kCandidateReach bytes on, to the byte after the one that closes it, which tells whether a CR
// there matters.
inline std::size_t near_end_of(std::size_t length) {
    constexpr std::size_t kReach = kChunkSize - 1 + kCandidateReach;
    return length > kReach ? (length - kReach + kChunkSize - 1) / kChunkSize * kChunkSize : 0;
}
// The most chunks near a block's end, which one 64-bit word of bits tells of.
constexpr std::size_t kChunksNearEnd = (kChunkSize - 1 + kCandidateReach) / kChunkSize + 2;
static_assert(kChunksNearEnd <= 64, "a bit of one word for each chunk near a block's end");

// Ends the plan of a block of `length` bytes, whose `count` entries plan_chunk made: the
// chunks from near_end_of(length) on that hold a quote, bit i of `quotes_near_end` set for the
// i-th of them, become loop chunks, whatever was planned for them, and the end entry follows.
// A chunk without a quote needs no entry, as elsewhere.
inline void plan_block_end(std::size_t length, std::uint64_t quotes_near_end, BlockPlan& plan, std::size_t count) {
    const std::size_t near_end = near_end_of(length);
    while (count > 0 && (plan.entries[count - 1] & ~BlockPlan::kLoopChunk) >= near_end) {
        --count;
    }
    for (std::size_t start = near_end; quotes_near_end != 0; start += kChunkSize, quotes_near_end >>= 1) {
        if ((quotes_near_end & 1) != 0) {
            plan.entries[count++] = static_cast<std::uint32_t>(start) | BlockPlan::kLoopChunk;
        }
    }
    assert(count < std::size(plan.entries));
    plan.entries[count] = BlockPlan::kEnd;
}
