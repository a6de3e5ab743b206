#pragma once

#include <cassert>
#include <cstddef>

#include "chunk_masks.h"
#include "identifier.h"

// Judging a start from the bytes before it. Every candidate but a start needs no judging: it
// can neither give an identifier nor hide one, except through the quote that closes it. So a
// start opens an identifier unless it closes the candidate before it, which quote_opens asks
// of the bytes before it. Inline and free of vector instructions: the walk over a plan
// (identifiers.h) compiles it into the loop that takes identifiers.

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
