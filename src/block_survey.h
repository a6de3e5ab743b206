#pragma once

#include <cstddef>
#include <cstdint>

#include "chunk_masks.h"
#include "scan_block.h"

// Bytes in a group of four chunks, the step in which a first look crosses a block.
constexpr std::size_t kGroupSize = 4 * kChunkSize;

// What a first look at a block has seen, so that planning need not load a quote-free stretch
// again: bit g % 64 of word g / 64 is set where the group of chunks from byte g * kGroupSize
// on holds a quote, up to the first Ctrl-Z at least.
struct BlockSurvey {
    std::uint64_t groups_with_quotes[kMaskedBlockSize / kGroupSize / 64];
};
