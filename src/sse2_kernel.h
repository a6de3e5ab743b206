#pragma once

#include <cstddef>
#include <cstdint>

// The scanner's fast path: it finds the quotes of a block 64 bytes at a time and judges the
// candidate after each quote 16 bytes at a time, with SSE2. A candidate that it cannot judge
// from the block alone goes back to the scanner's general loop. A build or a processor
// without SSE2 does not use it.

// Largest block, in bytes, that one quote mask describes; a multiple of 64.
constexpr std::size_t kSse2BlockSize = 64 * 1024;

// Bytes that a block buffer must hold readable beyond its data, for whole 16-byte loads.
constexpr std::size_t kSse2Padding = 64;

// Words of a block's quote mask: bit i % 64 of word i / 64 is set where byte i is a double
// quote; the word after the last chunk is zero.
constexpr std::size_t kQuoteMaskWords = kSse2BlockSize / 64 + 1;

// True when this build and this processor can run the kernel.
bool sse2_kernel_supported();

// Fills `quotes` for the `length` bytes at `block` (16-byte aligned, at most kSse2BlockSize,
// followed by kSse2Padding readable bytes).
void sse2_find_quotes(const unsigned char* block, std::size_t length, std::uint64_t* quotes);

// Where a walk over a block's candidates stopped.
struct Sse2Stop {
    enum Kind {
        identifier,  // an identifier starts at `start`; the walk goes on at `next`
        open,        // the general loop must collect the candidate that starts at `start`
        end_of_block,
    } kind;
    std::size_t start;
    std::size_t next;
};

// Judges the candidates of the block from byte `position` on, in order, and stops at the
// first identifier, at the first candidate that the block does not hold whole or that a
// carriage return would close, or at the block's end.
Sse2Stop sse2_walk(const unsigned char* block, std::size_t length, const std::uint64_t* quotes,
                   std::size_t position);
