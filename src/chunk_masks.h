#pragma once

#include <cstddef>
#include <cstdint>

// The scanner's fast kernels see a block of the manifest as 64-byte chunks, and each chunk
// as a few 64-bit masks, one bit per byte: bit b of a chunk's mask stands for its byte b.
// Building the masks is the only part that needs vector instructions; there is one builder
// per instruction set, and all of them must give the same masks for the same bytes.

// Bytes in a chunk: one bit of a 64-bit mask each.
constexpr std::size_t kChunkSize = 64;

// Largest block, in bytes, that one set of masks describes; a multiple of 64 * kChunkSize.
constexpr std::size_t kMaskedBlockSize = 64 * 1024;

// The masks of one chunk.
struct ChunkMasks {
    std::uint64_t quotes;
    // ASCII letters, digits and the hyphen: exactly where is_identifier_char holds.
    std::uint64_t identifier_chars;
    std::uint64_t hyphens;
    std::uint64_t carriage_returns;
};

// The masks of a block. Only chunks that hold a quote, and the chunks on either side of
// those, are built: no candidate that needs judging reaches into any other. The rest keep
// whatever an earlier block left there and are never read.
struct BlockMasks {
    // Chunks in the largest block.
    static constexpr std::size_t kChunks = kMaskedBlockSize / kChunkSize;
    // One per chunk, and an empty one after the last, which the judging of the last reads.
    ChunkMasks chunks[kChunks + 1];
    // Bit c % 64 of word c / 64 is set where chunk c holds a quote.
    std::uint64_t chunks_with_quotes[kChunks / 64];
};

// Fills `masks` for the `length` bytes at `block` (64-byte aligned, at most kMaskedBlockSize,
// followed by at least kChunkSize readable bytes); bits past `length` are clear.
void build_masks_sse2(const unsigned char* block, std::size_t length, BlockMasks& masks);
void build_masks_avx2(const unsigned char* block, std::size_t length, BlockMasks& masks);

// Where the first Ctrl-Z byte of the `length` bytes at `block` stands, or `length` if there is
// none; the same alignment and padding as for the builders.
std::size_t find_ctrl_z_sse2(const unsigned char* block, std::size_t length);
std::size_t find_ctrl_z_avx2(const unsigned char* block, std::size_t length);
