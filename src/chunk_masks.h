#pragma once

#include <cstddef>
#include <cstdint>

// The scanner's fast kernels see a block of the manifest as 64-byte chunks, and each chunk
// as a few 64-bit masks, one bit per byte: bit b of a chunk's mask stands for its byte b.
// Building the masks is the only part that needs vector instructions; there is one builder
// per instruction set, and all of them must give the same masks for the same bytes.

struct BlockPlan;

// Bytes in a chunk: one bit of a 64-bit mask each.
constexpr std::size_t kChunkSize = 64;

// Largest block, in bytes, that one plan describes.
constexpr std::size_t kMaskedBlockSize = 64 * 1024;

// The masks of one chunk.
struct ChunkMasks {
    std::uint64_t quotes;
    // ASCII letters, digits and the hyphen: exactly where is_identifier_char holds.
    std::uint64_t identifier_chars;
    std::uint64_t hyphens;
    std::uint64_t carriage_returns;
};

// Plans the `length` bytes at `block` (64-byte aligned, at most kMaskedBlockSize, followed
// by kChunkSize zero bytes) with the masks that SSE2, or AVX2, builds.
void plan_block_sse2(const unsigned char* block, std::size_t length, BlockPlan& plan);
void plan_block_avx2(const unsigned char* block, std::size_t length, BlockPlan& plan);

// Where the first Ctrl-Z of the `length` bytes at `block` stands, or `length` if there is
// none; the same alignment as for planning, and kChunkSize readable bytes after the data.
std::size_t find_ctrl_z_sse2(const unsigned char* block, std::size_t length);
std::size_t find_ctrl_z_avx2(const unsigned char* block, std::size_t length);

// The masks of the 64 bytes at `chunk` (64-byte aligned), as the planners build them.
ChunkMasks chunk_masks_sse2(const unsigned char* chunk);
ChunkMasks chunk_masks_avx2(const unsigned char* chunk);
