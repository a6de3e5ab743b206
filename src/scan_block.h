#pragma once

#include <cstddef>

#include "chunk_masks.h"

// The block that the scanner reads the manifest into, and that one plan describes: its size,
// the zeros after its data that the masks read, and the byte at which its data is cut.

// Windows text streams end a file at this byte; the scanner does the same everywhere.
constexpr unsigned char kCtrlZ = 0x1A;

// Largest block, in bytes, that one plan describes. Each read costs a call into the system,
// dearest on Windows and under Wine: 256 KiB keeps those calls few and the block still within
// a core's own cache.
constexpr std::size_t kMaskedBlockSize = std::size_t{256} * 1024;

// Zero bytes after a block's data: the rest of its last chunk and the whole chunk after that,
// whose masks, all zero, end a planner's run of chunks with quotes at the block's end.
constexpr std::size_t kZerosAfterBlock = 2 * kChunkSize;
// Bytes that a block's buffer holds after the largest block's data: the zeros, then
// kReadPastChunk more to read after them.
constexpr std::size_t kBlockPadding = kZerosAfterBlock + kReadPastChunk;
