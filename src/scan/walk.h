#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

#include "identifier.h"
#include "scan/block.h"
#include "scan/planning.h"

// The walk over a block's plan, which judges its starts as they are taken, and the cursor
// that hands its identifiers out.
//
// Judging a start from the bytes before it. Every candidate but a start needs no judging: it
// can neither give an identifier nor hide one, except through the quote that closes it. So a
// start opens an identifier unless it closes the candidate before it, which quote_opens asks
// of the bytes before it. Inline and free of vector instructions, so that the walk compiles
// it into the loop that takes identifiers.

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
              "the bytes that judge a start lie in its chunk and the one before, as planning.h's argument needs");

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

// A walk over a block's plan that judges its starts as they are taken. Taken in the taker's
// own loop, which is busy storing lines, it costs no store per identifier, and a call only
// for the few starts that its first test leaves open.
struct PlanWalk {
    // The block that the plan's offsets count from.
    const unsigned char* block;
    // The plan's next entry.
    const std::uint32_t* entry;
    // Where seeking goes on: the scanner is in no candidate there.
    const unsigned char* seeking;
    // How far the starts are judged: those before it were, by the walk, or a plain run or an
    // identifier went past them. Never before `seeking`.
    const unsigned char* judged_to;

    // The next identifier, its kIdentifierLength characters at the pointer; nullptr where the
    // walk stops, at an entry that it cannot judge or at a loop chunk. Inline, as it runs for
    // every line of the script; it answers most starts by the first test of quote_opens alone.
    const char* next();

private:
    // What judge_next found, and where the walk it was given went on to.
    struct Judged;

    // The identifier after the start at `at`, moving past it: its 37th character closes it and
    // is used up with it, so the next start is looked for after that.
    const char* take(const unsigned char* at) {
        ++entry;
        seeking = judged_to = at + 1 + kIdentifierLength + 1;
        return reinterpret_cast<const char*>(at + 1);
    }

    // True where the planner made sure of what judging the start at `at` relies on: no CR that
    // matters stands between seeking, or the first byte of the start's chunk, and the start;
    // in the bytes before that chunk that quote_opens reads, a CR matters only inside a
    // candidate, which the plain loop has followed past it (plan_chunk), so none that matters
    // stands inside one. Checked where assertions are on.
    bool judgeable(const unsigned char* at) const {
        const auto offset = static_cast<std::size_t>(at - block);
        const unsigned char* const chunk = block + offset / kChunkSize * kChunkSize;
        const unsigned char* const behind = std::max(seeking, at - std::min(offset, kLookBehind));
        return seeking <= at && no_carriage_return_matters(std::max(seeking, chunk), at) &&
               no_candidate_holds_a_carriage_return_that_matters(seeking, behind, std::max(behind, chunk));
    }

    // next() for the starts that the first test leaves open. Out of line, and on a copy, so
    // that the loop that takes identifiers keeps the walk in its registers.
    [[gnu::noinline]] static Judged judge_next(PlanWalk walk);
};

struct PlanWalk::Judged {
    // The identifier found, or nullptr where the walk stopped.
    const char* identifier;
    // The walk, moved past what it judged.
    PlanWalk walk;
};

inline const char* PlanWalk::next() {
    const std::uint32_t offset = *entry;
    if ((offset & BlockPlan::kLoopChunk) == 0) {
        const unsigned char* const at = block + offset;
        if (at >= judged_to && quote_surely_opens(seeking, at)) {
            assert(judgeable(at));
            return take(at);
        }
    }
    const Judged judged = judge_next(*this);
    *this = judged.walk;
    return judged.identifier;
}

// Ready identifiers, taken one at a time as a walk is.
struct ReadyIdentifiers {
    // The next of them, and the end of the list.
    const char* const* first;
    const char* const* end;

    // The next identifier; nullptr once none is left.
    const char* next() { return first != end ? *first++ : nullptr; }
};

// A cursor over the identifiers handed out together: a list of ready ones, then those of a
// walk, each taken moving it on. A taker that is busy with each, as the script writer is,
// takes each part in a loop of its own (take_each_part). Neither the cursor nor its parts can
// be had as copies, so that each identifier is taken once: the scanner that filled it goes on
// from where it stopped.
class IdentifierCursor {
public:
    // None: an empty cursor, for the scanner's first call to fill.
    IdentifierCursor() = default;
    IdentifierCursor(const IdentifierCursor&) = delete;
    IdentifierCursor& operator=(const IdentifierCursor&) = delete;

    // The identifiers of `list`, in order, then those of `walk`: a list handed to the script
    // writer, or a walk over a test's plan.
    static IdentifierCursor of(std::span<const char* const> list, PlanWalk walk = kNoWalk) {
        return IdentifierCursor(list, walk);
    }

    // The next identifier, its kIdentifierLength characters at the pointer; nullptr once none
    // is left, for a taker that does little with each.
    const char* next() {
        const char* const identifier = ready_.next();
        return identifier != nullptr ? identifier : walk_.next();
    }

    // Hands the ready ones, then the walk, to `take`, which takes what it likes of each in
    // place, in a loop of its own; the walk is not handed on where `take` returns false for
    // the ready ones. Returns what `take` returned last.
    template <class Take>
    bool take_each_part(Take take) {
        return take(ready_) && take(walk_);
    }

private:
    // The scanner fills the parts and goes on from where the walk stopped.
    friend class IdentifierScanner;

    // The plan of a walk that finds nothing.
    static constexpr std::uint32_t kNoEntries = BlockPlan::kEnd;
    // A walk that finds nothing; `block` is null where no scanner filled the cursor.
    static constexpr PlanWalk kNoWalk{nullptr, &kNoEntries, nullptr, nullptr};

    IdentifierCursor(std::span<const char* const> list, PlanWalk walk)
        : ready_{list.data(), list.data() + list.size()}, walk_(walk) {}

    // Taken first.
    ReadyIdentifiers ready_{nullptr, nullptr};
    // Taken once the ready ones are.
    PlanWalk walk_ = kNoWalk;
};
