#pragma once

#include <cstddef>
#include <cstdint>

#include "carriage_returns.h"
#include "chunk_masks.h"
#include "identifier.h"
#include "scan_block.h"

// What the fast walk does in a block, as a planner writes it, and what a planner tells of the
// block besides.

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

// What a planner tells of a block besides its plan.
struct PlanNotes {
    // How the plan took the block's CRs: every later block's must take them so, or judge them,
    // since the manifest has shown them.
    CarriageReturns carriage_returns = CarriageReturns::assumed_harmless;
    // The block showed a CR that the plan did not take into account, so the plan is not to be
    // used (the planner itself plans such a block again, judging them).
    bool carriage_return_unseen = false;
    // Planned without a survey, the block holds a Ctrl-Z, so the plan is not to be used: the
    // block must be surveyed, cut there and planned again.
    bool ctrl_z = false;
    // All but a few of the block's chunks hold a quote: the next block is likely the same,
    // and a survey of it would find no stretch to skip.
    bool quotes_everywhere = false;
};
