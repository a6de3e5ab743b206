#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>

#include "chunk_masks.h"
#include "identifier_starts.h"

// The walks over a block that every mask builder shares. `Chunk` is a builder's view of 64
// bytes: quote_bits, ctrl_z_bits and masks_of, and of 256 bytes: holds_quote and
// holds_ctrl_z, which cross long stretches at the speed of the widest loads. It is made once
// per walk so that its constants stay in registers. Each builder instantiates these inside its own target-specific function, so
// that they are compiled, and inlined, for its instruction set alone.

// Vector compares of bytes are signed. Added to a byte, this moves `first` to -128, so that
// one signed compare with biased_bound tests a whole range that starts there.
constexpr char bias_for(char first) { return static_cast<char>(-128 - first); }

// The bound of a range of `count` bytes that bias_for has moved to start at -128.
constexpr char biased_bound(int count) { return static_cast<char>(-128 + count); }

// The first of `chunks` chunks from `chunk` on that holds a quote, or `chunks`.
template <class Chunk>
[[gnu::always_inline]] inline std::size_t next_chunk_with_quote(const Chunk& view, const unsigned char* block,
                                                                std::size_t chunk, std::size_t chunks) {
    while (chunk + 4 <= chunks && !view.holds_quote(block + chunk * kChunkSize)) {
        chunk += 4;
    }
    while (chunk < chunks && view.quote_bits(block + chunk * kChunkSize) == 0) {
        ++chunk;
    }
    return chunk;
}

// Plans the `length` bytes at `block`. Each chunk with a quote is judged with the masks of the
// chunks on either side, which are built for it whether or not they hold a quote; a chunk
// after one without quotes is first only asked whether it holds any, which is all that a
// quote-free stretch costs.
template <class Chunk>
[[gnu::always_inline]] inline void plan_block_with(const unsigned char* block, std::size_t length, BlockPlan& plan) {
    const Chunk view;
    const std::size_t chunks = (length + kChunkSize - 1) / kChunkSize;
    plan.count = 0;
    ChunkMasks current{};
    bool built = false;          // whether `current` holds the masks of `chunk`
    std::uint64_t crs_before = 0;  // the CRs that matter in the chunk before, once `current` is built
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        if (!built) {
            chunk = next_chunk_with_quote(view, block, chunk, chunks);
            if (chunk == chunks) {
                break;
            }
        }
        const unsigned char* const bytes = block + chunk * kChunkSize;
        if (!built) {
            current = view.masks_of(bytes);
            crs_before = chunk > 0 ? carriage_returns_that_matter(view.masks_of(bytes - kChunkSize), &current) : 0;
        }
        if (current.quotes == 0) {
            built = false;
            continue;
        }
        const ChunkMasks next = chunk + 1 < chunks ? view.masks_of(bytes + kChunkSize) : ChunkMasks{};
        crs_before = plan_chunk(chunk * kChunkSize, current, next, crs_before, length, plan);
        current = next;
        built = true;
    }
}

// Where the first Ctrl-Z of the `length` bytes at `block` stands, or `length`.
template <class Chunk>
[[gnu::always_inline]] inline std::size_t find_ctrl_z_in(const unsigned char* block, std::size_t length) {
    const Chunk view;
    std::size_t start = 0;
    while (start + 4 * kChunkSize <= length && !view.holds_ctrl_z(block + start)) {
        start += 4 * kChunkSize;
    }
    for (; start < length; start += kChunkSize) {
        if (const std::uint64_t found = view.ctrl_z_bits(block + start)) {
            return std::min(length, start + lowest_bit(found));
        }
    }
    return length;
}
