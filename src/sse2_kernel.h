#pragma once

#include <cstddef>
#include <cstdint>

// The scanner's fast path. SSE2 compares turn a block into two bit masks, one bit per byte:
// its quotes and its identifier characters. The candidate after each quote is then judged by
// bit arithmetic on the two, 64 bytes in a register at a time. A candidate that it cannot
// judge from the block alone goes back to the scanner's general loop. A build or a
// processor without SSE2 does not use it.

// Largest block, in bytes, that one set of masks describes; a multiple of 64.
constexpr std::size_t kSse2BlockSize = 64 * 1024;

// Bytes that a block buffer must hold readable beyond its data, for whole 64-byte chunks.
constexpr std::size_t kSse2Padding = 64;

// A block's masks: bit i % 64 of word i / 64 stands for byte i, in the 64-byte chunk i / 64.
// Only chunks with a quote, and the chunk after each, have masks; the rest, where no judged
// candidate reaches, are left as they were and skipped by the summary.
struct Sse2Masks {
    // Words per mask: one for each chunk, and one after the last for the walk to read.
    static constexpr std::size_t kWords = kSse2BlockSize / 64 + 1;
    // Set where the byte is a double quote.
    std::uint64_t quotes[kWords];
    // Set where the byte is an ASCII letter, digit or hyphen.
    std::uint64_t identifier_chars[kWords];
    // Bit i % 64 of word i / 64 is set where chunk i holds a quote.
    std::uint64_t chunks_with_quotes[kWords / 64 + 1];
};

// True when this build and this processor can run the kernel.
bool sse2_kernel_supported();

// Fills `masks` for the `length` bytes at `block` (16-byte aligned, at most kSse2BlockSize,
// followed by kSse2Padding readable bytes).
void sse2_build_masks(const unsigned char* block, std::size_t length, Sse2Masks& masks);

// Where a walk over a block's candidates stopped.
struct Sse2Stop {
    enum Kind {
        identifier,  // an identifier starts at `start`, and its 37th byte closes it
        open,        // the general loop must collect the candidate that starts at `start`
        end_of_block,
    } kind;
    std::size_t start;
};

// Judges the candidates of the block from byte `position` on, in order, and stops at the
// first identifier, at the first candidate that the block does not hold whole or that a
// carriage return would close, or at the block's end.
Sse2Stop sse2_walk(const unsigned char* block, std::size_t length, const Sse2Masks& masks,
                   std::size_t position);
