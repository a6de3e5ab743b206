#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "chunk_masks.h"
#include "identifier.h"

// Judging a block from its masks, without looking at most of its candidates. Everything here
// is inline and free of vector instructions: each mask builder's planner compiles it into its
// own loop, and the walk over a plan (identifiers.h) into the loop that takes identifiers.
//
// Only a quote that is followed by kIdentifierLength identifier characters, a hyphen at
// kHyphenIndex, can start an identifier: those quotes, a block's starts, fall out of the masks
// of a chunk and the next.
// Every other candidate needs no judging: it can neither give an identifier nor hide one,
// except through the quote that closes it. So a start opens an identifier unless it closes
// the candidate before it, which quote_opens asks of the bytes before it.
//
// The masks see every byte, but the scanner drops carriage returns. A CR before anything
// but an identifier character, a quote or another CR closes a candidate exactly as that
// byte would, so most CRs change nothing. Where one of the others stands, and near the end
// of the block, where a candidate may go on in the next block, the scanner's plain loop
// decides instead: the plan hands those chunks to it.

// The most starts that a chunk holds: a start's kIdentifierLength characters hold no quote,
// so the next start stands at least kIdentifierLength + 1 bytes on.
constexpr std::size_t kStartsPerChunk = (kChunkSize - 1) / (kIdentifierLength + 1) + 1;

// What the fast walk does in a block: its starts and the chunks for the plain loop, in order,
// and kEnd.
struct BlockPlan {
    // Marks an entry that is the offset of a chunk for the plain loop rather than of a start's
    // quote.
    static constexpr std::uint32_t kLoopChunk = std::uint32_t{1} << 31;
    // The last entry: marked as a loop chunk, so that the walk tells it from a start by the
    // same test.
    static constexpr std::uint32_t kEnd = ~std::uint32_t{0};
    // A chunk has kStartsPerChunk starts at most, or is a loop chunk; one more place takes
    // kEnd, or the write of a start that turns out to be none.
    std::uint32_t entries[kStartsPerChunk * (kMaskedBlockSize / kChunkSize) + 1];

    // An empty plan. Only the entries that a planner writes are read, so the rest stay as they are.
    BlockPlan() { entries[0] = kEnd; }
};

// The index of the lowest set bit of `bits`, which is not 0. A 32-bit build counts in
// halves, which its compilers would otherwise leave to a library call.
inline unsigned lowest_bit(std::uint64_t bits) {
    if constexpr (sizeof(void*) < sizeof(std::uint64_t)) {
        const auto low = static_cast<std::uint32_t>(bits);
        return static_cast<unsigned>(low != 0 ? std::countr_zero(low)
                                              : 32 + std::countr_zero(static_cast<std::uint32_t>(bits >> 32)));
    }
    return static_cast<unsigned>(std::countr_zero(bits));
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

// The most bytes between a candidate's opening quote and the byte after the one that closes
// it: its characters, the byte that closes it and the one after.
constexpr std::size_t kCandidateReach = kIdentifierLength + 2;
static_assert(kCandidateReach <= kChunkSize,
              "a candidate that a chunk's quote opens ends within the next chunk, whose CRs the planner counts");

// Adds to `plan` the chunk at offset `start`, with a quote in it: its starts, or the chunk as
// a loop chunk. A candidate that starts at one of its quotes ends at most kCandidateReach
// bytes after it, so the CRs that matter in the next chunk count too; `may_matter` holds those
// of this chunk that may, and moves on to the next one's. Those of the chunk before do not
// count. A CR matters only inside a candidate. Where that chunk holds a quote, it went to the
// plain loop for its CRs, and the plain loop leaves the scanner at a known place past them.
// Where it holds none, as in any stretch without quotes, a candidate reaches its CRs from the
// last chunk with a quote only through CRs of the chunk after that one, which made it a loop
// chunk, and the plain loop follows the candidate to its end. Moves `count`, the entries so
// far, on past this chunk's. Where `kCarriageReturns` is false, the caller has made sure that
// no CR matters, and the CRs are not looked at. The chunks at the block's end are left to
// plan_block_end.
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
    for (std::uint64_t left = chunk.quotes_before_hyphens; left != 0; left &= left - 1) {
        const unsigned bit = lowest_bit(left);
        assert(count < std::size(plan.entries));
        plan.entries[count] = static_cast<std::uint32_t>(start + bit);
        count += has_identifier_run(chunk, next, bit) ? 1 : 0;
    }
}

// Ends the plan of a block of `length` bytes, whose `count` entries plan_chunk made: the
// chunks near its end that hold a quote, as `holds_quote(start)` tells, become loop chunks,
// whatever was planned for them, and the end entry follows. A candidate that such a chunk's
// quotes open may go on into the next block: a start in its last byte reaches kCandidateReach
// bytes on, to the byte after the one that closes it, which tells whether a CR there matters.
// A chunk without a quote needs no entry, as elsewhere.
template <class HoldsQuote>
inline void plan_block_end(std::size_t length, HoldsQuote holds_quote, BlockPlan& plan, std::size_t count) {
    constexpr std::size_t kReach = kChunkSize - 1 + kCandidateReach;
    const std::size_t near_end = length > kReach ? (length - kReach + kChunkSize - 1) / kChunkSize * kChunkSize : 0;
    while (count > 0 && (plan.entries[count - 1] & ~BlockPlan::kLoopChunk) >= near_end) {
        --count;
    }
    for (std::size_t start = near_end; start < length; start += kChunkSize) {
        if (holds_quote(start)) {
            plan.entries[count++] = static_cast<std::uint32_t>(start) | BlockPlan::kLoopChunk;
        }
    }
    assert(count < std::size(plan.entries));
    plan.entries[count] = BlockPlan::kEnd;
}

// Whether a start opens a candidate, as far as the bytes before it tell.
enum class QuoteVerdict {
    opens,    // Seeking reaches the quote: the identifier after it is found
    closes,   // the quote closes the candidate before it and is used up
    unknown,  // that candidate's own quote may have been used up: the plain loop decides
};

// The first test of quote_opens, which answers most starts: true where seeking reaches the
// quote, or what stands before it closed any candidate and was used up. Such a byte is
// skipped, or it closes a candidate, and seeking goes on after it.
inline bool quote_surely_opens(const unsigned char* seeking, const unsigned char* quote) {
    return quote == seeking || kByteClasses.of[quote[-1]] == 0;
}

// The bytes before a start that quote_opens reads: a run of up to kIdentifierLength + 1
// identifier characters, the quote before it and the byte before that.
constexpr std::size_t kLookBehind = kIdentifierLength + 3;
static_assert(kLookBehind <= kChunkSize,
              "the bytes that judge a start lie in its chunk and the one before, as plan_chunk's reasoning needs");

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
// identifier characters and CRs after it. What plan_chunk argues of the bytes before a start's
// chunk that quote_opens reads; checked where assertions are on.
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

// Judges the start at `quote`, where the scanner is known to be seeking at `seeking`
// (seeking <= quote, both in one block) and no CR that matters stands inside a candidate in
// the kLookBehind bytes before the quote. On pointers, as the walk keeps its place.
inline QuoteVerdict quote_opens(const unsigned char* seeking, const unsigned char* quote) {
    assert(seeking <= quote);
    if (quote_surely_opens(seeking, quote)) {
        return QuoteVerdict::opens;
    }
    // The run of identifier characters right before the quote is [run, quote).
    const unsigned char* run = quote;
    while (run > seeking && quote - run <= kIdentifierLength &&
           kByteClasses.of[run[-1]] == ByteClasses::kIdentifierChar) {
        --run;
    }
    // Seeking reaches the quote through the run; or the run is too long to be a candidate's;
    // or what stands before the run closed any candidate.
    if (run == seeking || quote - run > kIdentifierLength || run[-1] != '"') {
        return QuoteVerdict::opens;
    }
    // A quote before the run: if it opened a candidate, that candidate collects the run and
    // closes at this quote, unless its character at kHyphenIndex is no hyphen.
    const unsigned char* const opening = run - 1;
    if (quote - run > kHyphenIndex && run[kHyphenIndex] != '-') {
        return QuoteVerdict::opens;
    }
    // Seeking reaches the earlier quote where it is the first byte, or where the byte before
    // it is neither a quote nor an identifier character.
    if (opening == seeking || kByteClasses.of[opening[-1]] == 0) {
        return QuoteVerdict::closes;
    }
    return QuoteVerdict::unknown;
}
