#pragma once

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "scan/block.h"
#include "scan/planning.h"

// The fast path's walks over a block, written once for every instruction set, and the
// primitives that each set supplies to them (MaskPrimitives). The walks hold all that the fast
// path decides: which masks a chunk needs, how its CRs are taken, what a first look at a block
// notes and how a block is planned. A set's file (simd/sse2.cpp, simd/avx2.cpp,
// simd/avx512.cpp, simd/neon.cpp) supplies operations on a chunk's 64 bytes in its vector
// registers and nothing else, and instantiates the walks inside functions compiled for its
// set alone, so that its primitives are inlined there and nowhere else; the primitives are
// made once per walk, so that their constants stay in registers.
//
// How a block is planned. Each chunk with a quote is judged with its masks and those of the
// next chunk, which are built for it whether or not it holds a quote; after a chunk without
// quotes the survey and a look at each chunk of a group with quotes find the next one, which
// is all that a quote-free stretch costs. Where the CRs are assumed harmless, the plan holds
// only if none of the chunks whose masks were built had one before anything but a line feed:
// they are all the chunks whose CRs can matter (scan/planning.h tells why the chunk before a
// run is not among them). Without a survey the block's Ctrl-Z is not known: the planner looks
// at every chunk and notes one, and the plan holds only where it has seen none.

// What a look at a group of kGroupSize bytes tells.
struct GroupLook {
    bool quote;
    bool ctrl_z;
};

// An instruction set's primitives. Bytes are a chunk's 64 bytes as the registers hold them,
// Marks one truth per byte of a chunk, and Accumulator an OR of marks, which starts as
// Accumulator{}, holds none and can be held in a register across a block. Each member names
// what it is on SSE2 / AVX2 / AVX-512BW / NEON; SSE2 and NEON hold a chunk in four registers,
// AVX2 in two, AVX-512 in one, whose marks are a mask register (k).
template <class P>
concept MaskPrimitives = requires(const P& primitives, const unsigned char* at, const typename P::Bytes& bytes,
                                  const typename P::Marks& marks, typename P::Accumulator& accumulator) {
    // Aligned load: movdqa / vmovdqa / vmovdqa64 / ld1 of four.
    { primitives.load(at) } -> std::same_as<typename P::Bytes>;
    // Unaligned load: movdqu / vmovdqu / vmovdqu64 / ld1 of four.
    { primitives.load_unaligned(at) } -> std::same_as<typename P::Bytes>;
    // Byte compare to a byte broadcast: pcmpeqb / vpcmpeqb / vpcmpeqb into k / cmeq.
    { primitives.eq(bytes, static_cast<unsigned char>(0)) } -> std::same_as<typename P::Marks>;
    // Where is_identifier_char holds: range compares (paddb, pcmpgtb) / nibble look-ups (vpshufb)
    // / nibble look-ups and vptestmb / range compares (sub, cmhi).
    { primitives.identifier_chars(bytes) } -> std::same_as<typename P::Marks>;
    // a AND b: pand / vpand / kandq / and.
    { primitives.bit_and(marks, marks) } -> std::same_as<typename P::Marks>;
    // a AND NOT b: pandn / vpandn / kandnq / bic.
    { primitives.bit_andnot(marks, marks) } -> std::same_as<typename P::Marks>;
    // Movemask, bit b for byte b: pmovmskb / vpmovmskb / kmovq / and with each byte's bit, then
    // three pairwise adds (addp), since NEON has no movemask.
    { primitives.to_bitmask(marks) } -> std::same_as<std::uint64_t>;
    // Whether any byte is marked: por and pmovmskb / vpor and vpmovmskb / kmovq / orr and shrn.
    { primitives.any(marks) } -> std::same_as<bool>;
    // OR-accumulate: por / vpor / korq / orr.
    primitives.or_accumulate(accumulator, marks);
    // Whether the accumulator holds any: pmovmskb / vpmovmskb / kmovq / shrn.
    { primitives.any_accumulated(accumulator) } -> std::same_as<bool>;
    // Whether the kGroupSize bytes from `at`, 64-byte aligned, hold a quote and a Ctrl-Z: one
    // pass over them at the speed of the widest loads.
    { primitives.look_at_group(at) } -> std::same_as<GroupLook>;
};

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
        if (primitives.any(primitives.eq(bytes, '"'))) {
            mark(start);
        }
        if (const std::uint64_t found = primitives.to_bitmask(primitives.eq(bytes, kCtrlZ))) {
            return std::min(length, start + lowest_bit(found));
        }
    }
    return length;
}

// What a planner notes of the chunks whose masks it builds: the CRs that assuming them harmless
// leaves out, and where it does not know the block's end, its Ctrl-Zs.
template <MaskPrimitives P>
struct ChunkNotes {
    typename P::Accumulator carriage_returns{};
    typename P::Accumulator ctrl_zs{};
};

// The masks of the chunk at `chunk`, with its CRs taken as `kCrs` says. Where they are taken
// as harmless, they go into no mask, and only those before anything but a line feed
// are noted in `notes`. Where `kNoteCtrlZ` holds, the Ctrl-Zs are noted too.
template <CarriageReturns kCrs, bool kNoteCtrlZ, MaskPrimitives P>
[[gnu::always_inline]] inline ChunkMasks masks_of(const P& primitives, const unsigned char* chunk,
                                                  ChunkNotes<P>& notes) {
    const typename P::Bytes bytes = primitives.load(chunk);
    const typename P::Marks quotes = primitives.eq(bytes, '"');
    const typename P::Marks carriage_returns = primitives.eq(bytes, '\r');
    ChunkMasks masks{};
    masks.quotes = primitives.to_bitmask(quotes);
    if constexpr (kCrs == CarriageReturns::judged) {
        masks.carriage_returns = primitives.to_bitmask(carriage_returns);
    } else {
        const typename P::Marks line_feeds_after = primitives.eq(primitives.load_unaligned(chunk + 1), '\n');
        primitives.or_accumulate(notes.carriage_returns, primitives.bit_andnot(carriage_returns, line_feeds_after));
    }
    if constexpr (kNoteCtrlZ) {
        primitives.or_accumulate(notes.ctrl_zs, primitives.eq(bytes, kCtrlZ));
    }
    masks.identifier_chars = primitives.to_bitmask(primitives.identifier_chars(bytes));
    const typename P::Bytes ninth_after = primitives.load_unaligned(chunk + kHyphenIndex + 1);
    masks.quotes_before_hyphens = primitives.to_bitmask(primitives.bit_and(quotes, primitives.eq(ninth_after, '-')));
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
            if (primitives.any(primitives.eq(bytes, '"')) || primitives.any(primitives.eq(bytes, kCtrlZ))) {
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
        if (primitives.any(primitives.eq(primitives.load(block + chunk * kChunkSize), '"'))) {
            return chunk;
        }
        ++chunk;
    }
    return chunks;
}

// Plans the `length` bytes at `block` in one pass, its CRs taken as `kCrs` says, with its
// survey or, where `kSurveyed` is false, noting a Ctrl-Z instead.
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
        if (primitives.any(primitives.eq(primitives.load(block + start), '"'))) {
            quotes_near_end |= std::uint64_t{1} << i;
        }
    }
    plan_block_end(length, quotes_near_end, plan, count);
    PlanNotes plan_notes;
    plan_notes.carriage_returns = kCrs;
    plan_notes.carriage_return_unseen = !kJudged && primitives.any_accumulated(notes.carriage_returns);
    plan_notes.ctrl_z = !kSurveyed && primitives.any_accumulated(notes.ctrl_zs);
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
