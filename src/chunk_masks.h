#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "identifier.h"

// The fast kernels see a block of the manifest as 64-byte chunks, and each chunk as a few
// 64-bit masks, one bit per byte: bit b of a chunk's mask stands for its byte b. Building the
// masks is the only part that needs vector instructions; there is one builder per instruction
// set (mask_builder.h), and all of them must give the same masks for the same bytes.

// Bytes in a chunk: one bit of a 64-bit mask each.
constexpr std::size_t kChunkSize = 64;

// Bytes past a chunk's end that its masks are built from: the hyphens kHyphenIndex + 1 bytes
// after its last quotes, read as the vectors that start that far into it. A line feed after
// a CR in its last byte is read from the first of them.
constexpr std::size_t kReadPastChunk = kHyphenIndex + 1;

// The masks of one chunk.
struct ChunkMasks {
    // The double quotes.
    std::uint64_t quotes;
    // ASCII letters, digits and the hyphen: exactly where is_identifier_char holds.
    std::uint64_t identifier_chars;
    // The quotes with a hyphen kHyphenIndex + 1 bytes after them: the only ones that may start
    // an identifier. For the last kHyphenIndex + 1, the hyphen's byte lies in the next chunk.
    std::uint64_t quotes_before_hyphens;
    // The CRs where the planner judges them; none where it assumes them harmless.
    std::uint64_t carriage_returns;
};

// The index of the lowest set bit of `bits`, which is not 0. A 32-bit build counts in
// halves, which its compilers would otherwise leave to a library call.
inline unsigned lowest_bit(std::uint64_t bits) {
    if constexpr (sizeof(void*) < sizeof(std::uint64_t)) {
        const auto low = static_cast<std::uint32_t>(bits);
        return static_cast<unsigned>(low != 0 ? std::countr_zero(low)
                                              : 32 + std::countr_zero(static_cast<std::uint32_t>(bits >> 32)));
    }
    return static_cast<unsigned>(std::countr_zero(bits));
}
