#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <iterator>

#include "block_plan.h"
#include "block_survey.h"
#include "carriage_returns.h"
#include "chunk_masks.h"
#include "chunk_planning.h"
#include "mask_primitives.h"
#include "scan_block.h"

// The fast path's policy, written once for every instruction set in its MaskPrimitives: which
// masks a chunk needs, how its CRs are taken, what a first look at a block notes and how a
// block is planned. Each instruction set's file instantiates these inside functions of its
// own target, so that they are compiled, and its primitives inlined, for it alone; the
// primitives are made once per walk, so that their constants stay in registers.

// Where PlanNotes::quotes_everywhere holds, at most one in this many of a block's chunks is
// free of quotes.
constexpr std::size_t kDenseBlockChunksPerQuoteFreeOne = 32;

// Looks at the `length` bytes at `block` once: a group at a time, and a chunk at a time in
// the group that holds the first Ctrl-Z and in a last group that the data does not fill.
template <MaskPrimitives P>
[[gnu::always_inline]] inline std::size_t survey_block_with(const unsigned char* block, std::size_t length,
                                                            BlockSurvey& survey) {
    const P primitives;
    std::fill(std::begin(survey.groups_with_quotes), std::end(survey.groups_with_quotes), 0);
    const auto mark = [&survey](std::size_t start) {
        const std::size_t group = start / kGroupSize;
        survey.groups_with_quotes[group / 64] |= std::uint64_t{1} << (group % 64);
    };
    std::size_t start = 0;
    for (; start + kGroupSize <= length; start += kGroupSize) {
        const GroupLook look = primitives.look_at_group(block + start);
        if (look.quote) {
            mark(start);
        }
        if (look.ctrl_z) {
            break;
        }
    }
    for (; start < length; start += kChunkSize) {
        const typename P::Bytes bytes = primitives.load(block + start);
        if (primitives.any(primitives.equal(bytes, '"'))) {
            mark(start);
        }
        if (const std::uint64_t found = primitives.bits(primitives.equal(bytes, kCtrlZ))) {
            return std::min(length, start + lowest_bit(found));
        }
    }
    return length;
}

// What a planner notes of the chunks whose masks it builds: the CRs that assuming them harmless
// leaves out, and where it does not know the block's end, its Ctrl-Zs.
template <MaskPrimitives P>
struct ChunkNotes {
    typename P::Noted carriage_returns{};
    typename P::Noted ctrl_zs{};
};

// The masks of the chunk at `chunk`, with its CRs taken as `kCrs` says. Where they are taken
// as harmless, they go into no mask, and only those before anything but a line feed
// are noted in `notes`. Where `kNoteCtrlZ` holds, the Ctrl-Zs are noted too.
template <CarriageReturns kCrs, bool kNoteCtrlZ, MaskPrimitives P>
[[gnu::always_inline]] inline ChunkMasks masks_of(const P& primitives, const unsigned char* chunk,
                                                  ChunkNotes<P>& notes) {
    const typename P::Bytes bytes = primitives.load(chunk);
    const typename P::Marks quotes = primitives.equal(bytes, '"');
    const typename P::Marks carriage_returns = primitives.equal(bytes, '\r');
    ChunkMasks masks{};
    masks.quotes = primitives.bits(quotes);
    if constexpr (kCrs == CarriageReturns::judged) {
        masks.carriage_returns = primitives.bits(carriage_returns);
    } else {
        const typename P::Marks line_feeds_after = primitives.equal(primitives.load_unaligned(chunk + 1), '\n');
        primitives.note(notes.carriage_returns, primitives.first_only(carriage_returns, line_feeds_after));
    }
    if constexpr (kNoteCtrlZ) {
        primitives.note(notes.ctrl_zs, primitives.equal(bytes, kCtrlZ));
    }
    masks.identifier_chars = primitives.bits(primitives.identifier_chars(bytes));
    const typename P::Bytes ninth_after = primitives.load_unaligned(chunk + kHyphenIndex + 1);
    masks.quotes_before_hyphens = primitives.bits(primitives.both(quotes, primitives.equal(ninth_after, '-')));
    return masks;
}

// The first of `chunks` chunks from `chunk` on whose masks a planner builds, or `chunks`: one
// that holds a quote, as the survey tells which groups to look into, or without a survey, one
// that holds a quote or a Ctrl-Z, so that its masks note the Ctrl-Z.
template <MaskPrimitives P>
[[gnu::always_inline]] inline std::size_t next_chunk_to_plan(const P& primitives, const unsigned char* block,
                                                             const BlockSurvey* survey, std::size_t chunk,
                                                             std::size_t chunks) {
    if (survey == nullptr) {
        for (; chunk < chunks; ++chunk) {
            const typename P::Bytes bytes = primitives.load(block + chunk * kChunkSize);
            if (primitives.any(primitives.equal(bytes, '"')) || primitives.any(primitives.equal(bytes, kCtrlZ))) {
                break;
            }
        }
        return chunk;
    }
    constexpr std::size_t kChunksInGroup = kGroupSize / kChunkSize;
    while (chunk < chunks) {
        const std::size_t group = chunk / kChunksInGroup;
        const std::uint64_t ahead = survey->groups_with_quotes[group / 64] >> (group % 64);
        if (ahead == 0) {
            chunk = (group - group % 64 + 64) * kChunksInGroup;
            continue;
        }
        if ((ahead & 1) == 0) {
            chunk = (group + lowest_bit(ahead)) * kChunksInGroup;
            continue;
        }
        if (primitives.any(primitives.equal(primitives.load(block + chunk * kChunkSize), '"'))) {
            return chunk;
        }
        ++chunk;
    }
    return chunks;
}

// Plans the `length` bytes at `block`. Each chunk with a quote is judged with its masks and
// those of the next chunk, which are built for it whether or not it holds a quote; after a
// chunk without quotes the survey and a look at each chunk of a group with quotes find the
// next one, which is all that a quote-free stretch costs. The CRs are taken as `kCrs` says:
// where they are not judged, the plan holds only if none of the chunks whose masks were built
// had one before anything but a line feed. They are all the chunks whose CRs can matter
// (plan_chunk tells why the chunk before a run is not among them).
// Without a survey (`kSurveyed` false) the block's Ctrl-Z is not known: the planner looks at
// every chunk and notes one, and the plan holds only where it has seen none.
template <MaskPrimitives P, CarriageReturns kCrs, bool kSurveyed>
[[gnu::always_inline]] inline PlanNotes plan_block_in_one_pass(const unsigned char* block, std::size_t length,
                                                               const BlockSurvey* survey, BlockPlan& plan) {
    constexpr bool kJudged = kCrs == CarriageReturns::judged;
    const P primitives;
    ChunkNotes<P> notes;
    const std::size_t chunks = (length + kChunkSize - 1) / kChunkSize;
    std::size_t count = 0;
    std::size_t chunk = 0;
    std::size_t planned = 0;
    while ((chunk = next_chunk_to_plan(primitives, block, kSurveyed ? survey : nullptr, chunk, chunks)) < chunks) {
        // A run of chunks with quotes, each planned as the next one's masks come into view.
        std::size_t start = chunk * kChunkSize;
        ChunkMasks current = masks_of<kCrs, !kSurveyed>(primitives, block + start, notes);
        std::uint64_t may_matter = kJudged ? carriage_returns_that_may_matter(current) : 0;
        const std::size_t first = start;
        // The chunk after the last is zeros, which end the run.
        do {
            const ChunkMasks next = masks_of<kCrs, !kSurveyed>(primitives, block + start + kChunkSize, notes);
            plan_chunk<kJudged>(start, current, next, may_matter, plan, count);
            current = next;
            start += kChunkSize;
        } while (current.quotes != 0);
        planned += (start - first) / kChunkSize;
        chunk = start / kChunkSize + 1;  // past the chunk without quotes that ended the run
    }
    // Looked at here rather than by a function handed to plan_block_end, and the masks above
    // built without a lambda: GCC does not inline a set's primitives into a lambda of these
    // shared walks, which are compiled for no set, and an AVX-512 primitive called out of line
    // loses the upper bytes of its vector.
    std::uint64_t quotes_near_end = 0;
    for (std::size_t start = near_end_of(length), i = 0; start < length; start += kChunkSize, ++i) {
        if (primitives.any(primitives.equal(primitives.load(block + start), '"'))) {
            quotes_near_end |= std::uint64_t{1} << i;
        }
    }
    plan_block_end(length, quotes_near_end, plan, count);
    PlanNotes plan_notes;
    plan_notes.carriage_returns = kCrs;
    plan_notes.carriage_return_unseen = !kJudged && primitives.any_noted(notes.carriage_returns);
    plan_notes.ctrl_z = !kSurveyed && primitives.any_noted(notes.ctrl_zs);
    plan_notes.quotes_everywhere = planned + chunks / kDenseBlockChunksPerQuoteFreeOne >= chunks;
    return plan_notes;
}

// Plans the block taking its CRs the way `crs` says, and again judging them where the block
// shows that the plan must.
template <MaskPrimitives P, bool kSurveyed>
[[gnu::always_inline]] inline PlanNotes plan_block_judging_crs_if_shown(const unsigned char* block, std::size_t length,
                                                                        const BlockSurvey* survey, CarriageReturns crs,
                                                                        BlockPlan& plan) {
    if (crs == CarriageReturns::assumed_harmless) {
        const PlanNotes notes =
            plan_block_in_one_pass<P, CarriageReturns::assumed_harmless, kSurveyed>(block, length, survey, plan);
        if (!notes.carriage_return_unseen || notes.ctrl_z) {
            return notes;
        }
    }
    return plan_block_in_one_pass<P, CarriageReturns::judged, kSurveyed>(block, length, survey, plan);
}

// Plans the block with or without its survey, `survey` or none: what each instruction set's
// planner runs.
template <MaskPrimitives P>
[[gnu::always_inline]] inline PlanNotes plan_block_with(const unsigned char* block, std::size_t length,
                                                        const BlockSurvey* survey, CarriageReturns crs,
                                                        BlockPlan& plan) {
    return survey != nullptr ? plan_block_judging_crs_if_shown<P, true>(block, length, survey, crs, plan)
                             : plan_block_judging_crs_if_shown<P, false>(block, length, survey, crs, plan);
}

// The masks of the chunk at `chunk` with its CRs judged, as a planner builds them.
template <MaskPrimitives P>
[[gnu::always_inline]] inline ChunkMasks chunk_masks_with(const unsigned char* chunk) {
    const P primitives;
    ChunkNotes<P> notes;
    return masks_of<CarriageReturns::judged, false>(primitives, chunk, notes);
}
