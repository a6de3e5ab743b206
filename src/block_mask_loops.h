#pragma once

#include <algorithm>
#include <bit>
#include <iterator>
#include <cstddef>

#include "chunk_masks.h"

// The walks over a block that every mask builder shares. `Chunk` is a builder's view of 64
// bytes: quote_bits, ctrl_z_bits and masks_of, made once per walk so that its constants stay
// in registers. Each builder instantiates these inside its own
// target-specific function, so that they are compiled, and inlined, for its instruction set
// alone; the instruction sets never share a compiled copy.

// Vector compares of bytes are signed. Added to a byte, this moves `first` to -128, so that
// one signed compare with biased_bound tests a whole range that starts there.
constexpr char bias_for(char first) { return static_cast<char>(-128 - first); }

// The bound of a range of `count` bytes that bias_for has moved to start at -128.
constexpr char biased_bound(int count) { return static_cast<char>(-128 + count); }

// Fills `masks` for the `length` bytes at `block`: each chunk with a quote and the chunks on
// either side of it, each built once. Only a chunk after one without quotes is first asked
// whether it holds any, which is all that a quote-free stretch costs.
template <class Chunk>
[[gnu::always_inline]] inline void build_block_masks(const unsigned char* block, std::size_t length,
                                                     BlockMasks& masks) {
    const std::size_t chunks = (length + kChunkSize - 1) / kChunkSize;
    std::fill(std::begin(masks.chunks_with_quotes), std::end(masks.chunks_with_quotes), 0);
    const Chunk view;
    std::size_t built = 0;  // chunks before this one are built or are needed by nobody
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        if (built <= chunk) {
            if (view.quote_bits(block + chunk * kChunkSize) == 0) {
                continue;
            }
            for (std::size_t each = std::max(built, chunk > 0 ? chunk - 1 : 0); each <= chunk; ++each) {
                masks.chunks[each] = view.masks_of(block + each * kChunkSize);
            }
            built = chunk + 1;
        }
        if (masks.chunks[chunk].quotes == 0) {
            continue;
        }
        masks.chunks_with_quotes[chunk / 64] |= std::uint64_t{1} << (chunk % 64);
        if (built == chunk + 1 && built < chunks) {
            masks.chunks[built] = view.masks_of(block + built * kChunkSize);
            ++built;
        }
    }
    masks.chunks[chunks] = ChunkMasks{};
}

// Where the first Ctrl-Z of the `length` bytes at `block` stands, or `length`.
template <class Chunk>
[[gnu::always_inline]] inline std::size_t find_ctrl_z_in(const unsigned char* block, std::size_t length) {
    const Chunk view;
    for (std::size_t start = 0; start < length; start += kChunkSize) {
        if (const std::uint64_t found = view.ctrl_z_bits(block + start)) {
            return std::min(length, start + static_cast<std::size_t>(std::countr_zero(found)));
        }
    }
    return length;
}
