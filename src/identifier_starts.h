#pragma once

#include <cstddef>
#include <cstdint>

#include "chunk_masks.h"
#include "identifier.h"

// Judging a block from its masks, without looking at most of its candidates.
//
// Only a quote that is followed by 36 identifier characters, '-' ninth, can start an
// identifier. The quotes followed by an identifier character and a hyphen ninth fall out of
// the masks of a whole chunk at once, and starts_identifier checks the run of each of these
// few. Every other candidate needs no judging: it can neither give an identifier nor hide
// one, except through the quote that closes it. So a start opens an identifier unless it
// closes the candidate before it, which quote_opens asks of the bytes before it.
//
// The masks see every byte, but the scanner drops carriage returns. A CR before anything
// but an identifier character, a quote or another CR closes a candidate exactly as that
// byte would, so most CRs change nothing. Where one of the others stands, and near the end
// of the block, where a candidate may go on in the next block, the scanner's plain loop
// decides instead: the plan marks those chunks plain.

// What the fast walk does with each chunk of a block.
struct BlockPlan {
    // The quotes of each chunk that is not plain that may start an identifier: followed by
    // an identifier character and a hyphen ninth.
    std::uint64_t starts[BlockMasks::kChunks];
    // The chunks that have starts or are plain, in order: the walk skips every other chunk.
    // A plain chunk's entry carries kPlain.
    std::uint16_t attention[BlockMasks::kChunks];
    std::size_t attention_count;
    // Marks a chunk of `attention` that the plain loop must read.
    static constexpr std::uint16_t kPlain = 0x8000;
    static_assert(BlockMasks::kChunks <= kPlain);
};

// Fills `plan` for a block of `length` bytes from its `masks`.
void plan_block(const BlockMasks& masks, std::size_t length, BlockPlan& plan);

// True when the quote at bit `bit` of `chunk` is followed by 36 identifier characters;
// `next` is the chunk after it, and supplies the bits past the chunk's end. For a quote at
// bit 60, say, they are bits 61 to 63 of `chunk` and bits 0 to 32 of `next`.
inline bool starts_identifier(const ChunkMasks& chunk, const ChunkMasks& next, unsigned bit) {
    constexpr std::uint64_t kRun = (std::uint64_t{1} << kIdentifierLength) - 1;
    const std::uint64_t after = chunk.identifier_chars >> bit >> 1 | next.identifier_chars << (63 - bit);
    return (after & kRun) == kRun;
}

// Whether a start opens a candidate, as far as the bytes before it tell.
enum class QuoteVerdict {
    opens,    // Seeking reaches the quote: the identifier after it is found
    closes,   // the quote closes the candidate before it and is used up
    unknown,  // that candidate's own quote may have been used up: the plain loop decides
};

// What the judging of a quote asks of the bytes before it, one table look-up a byte.
struct ByteClasses {
    static constexpr unsigned char kIdentifierChar = 1;
    static constexpr unsigned char kQuote = 2;
    unsigned char of[256] = {};
    constexpr ByteClasses() {
        for (int c = 0; c < 256; ++c) {
            of[c] = is_identifier_char(static_cast<unsigned char>(c)) ? kIdentifierChar : c == '"' ? kQuote : 0;
        }
    }
};
inline constexpr ByteClasses kByteClasses;

// Judges the start at `block[quote]`, where the scanner is known to be seeking at
// `block[seeking]` (seeking <= quote) and no CR that matters stands in the 40 bytes before
// the quote. Inline, because it runs for every start, and the first look-up mostly answers it.
inline QuoteVerdict quote_opens(const unsigned char* block, std::size_t seeking, std::size_t quote) {
    // Seeking reaches the quote, or what stands before it closed any candidate and was used
    // up: such a byte is skipped, or it closes a candidate, and seeking goes on after it.
    if (quote == seeking || kByteClasses.of[block[quote - 1]] == 0) {
        return QuoteVerdict::opens;
    }
    // The run of identifier characters right before the quote is [run, quote).
    std::size_t run = quote;
    while (run > seeking && quote - run <= kIdentifierLength &&
           kByteClasses.of[block[run - 1]] == ByteClasses::kIdentifierChar) {
        --run;
    }
    // Seeking reaches the quote through the run; or the run is too long to be a candidate's;
    // or what stands before the run closed any candidate.
    if (run == seeking || quote - run > kIdentifierLength || block[run - 1] != '"') {
        return QuoteVerdict::opens;
    }
    // A quote before the run: if it opened a candidate, that candidate collects the run and
    // closes at this quote, unless its ninth character is no hyphen.
    const std::size_t opening = run - 1;
    if (quote - run > kHyphenIndex && block[run + kHyphenIndex] != '-') {
        return QuoteVerdict::opens;
    }
    // Seeking reaches the earlier quote where it is the first byte, or where the byte before
    // it is neither a quote nor an identifier character.
    if (opening == seeking || kByteClasses.of[block[opening - 1]] == 0) {
        return QuoteVerdict::closes;
    }
    return QuoteVerdict::unknown;
}
