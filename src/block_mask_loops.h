#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <iterator>

#include "chunk_masks.h"
#include "identifier_starts.h"

// The walks over a block that every mask builder shares. `Chunk` is a builder's view of 64
// bytes: quote_bits, ctrl_z_bits and masks_of, with what masks_of noted of the chunks it saw
// (noted_carriage_return, noted_ctrl_z), and of a group of 256: look_at_group, which crosses
// long stretches at the speed of the widest loads. It is made once per walk, so that its
// constants, and its notes, stay in registers. Each builder instantiates these inside its own
// target-specific function, so that they are compiled, and inlined, for its instruction set
// alone.

// What look_at_group tells of a group of chunks.
struct GroupLook {
    bool quote;
    bool ctrl_z;
};

// Looks at the `length` bytes at `block` once: a group at a time, and a chunk at a time in
// the group that holds the first Ctrl-Z and in a last group that the data does not fill.
template <class Chunk>
[[gnu::always_inline]] inline std::size_t survey_block_with(const unsigned char* block, std::size_t length,
                                                            BlockSurvey& survey) {
    const Chunk view;
    std::fill(std::begin(survey.groups_with_quotes), std::end(survey.groups_with_quotes), 0);
    const auto mark = [&survey](std::size_t start) {
        const std::size_t group = start / kGroupSize;
        survey.groups_with_quotes[group / 64] |= std::uint64_t{1} << (group % 64);
    };
    std::size_t start = 0;
    for (; start + kGroupSize <= length; start += kGroupSize) {
        const GroupLook look = view.look_at_group(block + start);
        if (look.quote) {
            mark(start);
        }
        if (look.ctrl_z) {
            break;
        }
    }
    for (; start < length; start += kChunkSize) {
        if (view.quote_bits(block + start) != 0) {
            mark(start);
        }
        if (const std::uint64_t found = view.ctrl_z_bits(block + start)) {
            return std::min(length, start + lowest_bit(found));
        }
    }
    return length;
}

// The first of `chunks` chunks from `chunk` on that holds a quote, or `chunks`. A survey says
// which groups to look into; without one each chunk is looked at, and one that holds a
// Ctrl-Z counts as holding a quote, so that its masks are built and note it.
template <class Chunk>
[[gnu::always_inline]] inline std::size_t next_chunk_with_quote(const Chunk& view, const unsigned char* block,
                                                                const BlockSurvey* survey, std::size_t chunk,
                                                                std::size_t chunks) {
    if (survey == nullptr) {
        for (; chunk < chunks; ++chunk) {
            const unsigned char* const at = block + chunk * kChunkSize;
            if ((view.quote_bits(at) | view.ctrl_z_bits(at)) != 0) {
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
        if (view.quote_bits(block + chunk * kChunkSize) != 0) {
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
// had one that the way it took them leaves out. They are all the chunks whose CRs can matter
// (plan_chunk tells why the chunk before a run is not among them).
// Without a survey (`kSurveyed` false) the block's Ctrl-Z is not known: the planner looks at
// every chunk and notes one, and the plan holds only where it has seen none.
template <class Chunk, CarriageReturns kCrs, bool kSurveyed>
[[gnu::always_inline]] inline PlanNotes plan_block_with(const unsigned char* block, std::size_t length,
                                                        const BlockSurvey* survey, BlockPlan& plan) {
    constexpr bool kJudged = kCrs == CarriageReturns::judged;
    Chunk view;
    const std::size_t chunks = (length + kChunkSize - 1) / kChunkSize;
    std::size_t count = 0;
    std::size_t chunk = 0;
    std::size_t planned = 0;
    const auto masks_at = [&view, block](std::size_t start) {
        return view.template masks_of<kCrs, !kSurveyed>(block + start);
    };
    while ((chunk = next_chunk_with_quote(view, block, kSurveyed ? survey : nullptr, chunk, chunks)) < chunks) {
        // A run of chunks with quotes, each planned as the next one's masks come into view.
        std::size_t start = chunk * kChunkSize;
        ChunkMasks current = masks_at(start);
        std::uint64_t may_matter = kJudged ? carriage_returns_that_may_matter(current) : 0;
        const std::size_t first = start;
        // The chunk after the last is zeros, which end the run.
        do {
            const ChunkMasks next = masks_at(start + kChunkSize);
            plan_chunk<kJudged>(start, current, next, may_matter, plan, count);
            current = next;
            start += kChunkSize;
        } while (current.quotes != 0);
        planned += (start - first) / kChunkSize;
        chunk = start / kChunkSize + 1;  // past the chunk without quotes that ended the run
    }
    const auto holds_quote = [&view, block](std::size_t start) { return view.quote_bits(block + start) != 0; };
    plan_block_end(length, holds_quote, plan, count);
    PlanNotes notes;
    notes.carriage_returns = kCrs;
    notes.carriage_return_unseen = !kJudged && view.template noted_carriage_return<kCrs>();
    notes.ctrl_z = !kSurveyed && view.noted_ctrl_z();
    notes.quotes_everywhere = planned + chunks / kQuoteFreeChunksOfADenseBlock >= chunks;
    return notes;
}

// Plans the block taking its CRs the way `crs` says, and each later way in turn while the
// block shows that the plan must.
template <class Chunk, bool kSurveyed>
[[gnu::always_inline]] inline PlanNotes plan_block_with(const unsigned char* block, std::size_t length,
                                                        const BlockSurvey* survey, CarriageReturns crs,
                                                        BlockPlan& plan) {
    if (crs == CarriageReturns::absent) {
        const PlanNotes notes = plan_block_with<Chunk, CarriageReturns::absent, kSurveyed>(block, length, survey, plan);
        if (!notes.carriage_return_unseen || notes.ctrl_z) {
            return notes;
        }
    }
    if (crs != CarriageReturns::judged) {
        const PlanNotes notes =
            plan_block_with<Chunk, CarriageReturns::before_line_feeds, kSurveyed>(block, length, survey, plan);
        if (!notes.carriage_return_unseen || notes.ctrl_z) {
            return notes;
        }
    }
    return plan_block_with<Chunk, CarriageReturns::judged, kSurveyed>(block, length, survey, plan);
}

// Plans the block with or without its survey, `survey` or none.
template <class Chunk>
[[gnu::always_inline]] inline PlanNotes plan_block_with(const unsigned char* block, std::size_t length,
                                                        const BlockSurvey* survey, CarriageReturns crs,
                                                        BlockPlan& plan) {
    return survey != nullptr ? plan_block_with<Chunk, true>(block, length, survey, crs, plan)
                             : plan_block_with<Chunk, false>(block, length, survey, crs, plan);
}
