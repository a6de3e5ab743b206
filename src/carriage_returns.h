#pragma once

#include <cstdint>

#include "chunk_masks.h"
#include "identifier.h"

// Why most carriage returns change nothing, and how a planner finds the few that do. The
// masks see every byte, but the scanner drops carriage returns. A CR before anything but an
// identifier character, a quote or another CR closes a candidate exactly as that byte would,
// so most CRs change nothing. Where one of the others stands, the scanner's plain loop
// decides instead: the plan hands that chunk to it (plan_chunk).

// How a planner takes a block's CRs, the cheaper way first. Assumed harmless: it plans as if
// none mattered, which holds where there is none and where each comes before a line feed, as
// in LF and CR LF line ends, and notes whether one comes before anything else. Judged: it
// works out, chunk by chunk, which CRs matter, which costs the planner more time.
enum class CarriageReturns { assumed_harmless, judged };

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
