#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "identifier.h"
#include "sse2_kernel.h"

// How the scanner walks a block: byte by byte, or many bytes at a time with SSE2.
enum class ScanKernel { portable, sse2 };

// The fastest kernel that this build and this processor can run.
ScanKernel fastest_scan_kernel();

// Finds the double-quoted identifiers in a manifest and hands them out one at a time, in the
// order in which they occur. It reads the stream in blocks into a buffer of its own, drops
// every carriage return and stops at the first Ctrl-Z, so that a manifest gives the same
// identifiers on every platform. It never opens, closes or rewinds the stream.
class IdentifierScanner {
public:
    // Largest and default number of bytes read from the stream at a time.
    static constexpr std::size_t kMaxBlockSize = kSse2BlockSize;

    // Starts scanning `input`, reading at most `block_size` bytes at a time (tests set it
    // small), with `kernel` (tests choose each in turn).
    explicit IdentifierScanner(std::FILE* input, std::size_t block_size = kMaxBlockSize,
                               ScanKernel kernel = fastest_scan_kernel());

    // Returns the next identifier, NUL-terminated and valid until the next call, or nullptr
    // once the input has ended, and nullptr again on every later call.
    const char* next();

private:
    // Skips to the character after the next double quote; false at the end of input.
    bool skip_to_quote();
    // Collects one candidate after its opening quote, byte by byte; true when it is an
    // identifier. This loop is the plain statement of the rules.
    bool collect();
    // next() with the SSE2 kernel, and the general loop for what it cannot judge.
    const char* next_sse2();
    // Ends the candidate of `length` characters; true when it is an identifier.
    bool close_candidate(int length);
    // Reads the next block, cut at a Ctrl-Z; false when no byte is left.
    bool refill();

    std::FILE* input_;
    std::size_t block_size_;
    ScanKernel kernel_;
    bool input_ended_ = false;
    const unsigned char* cursor_;
    const unsigned char* block_end_;
    char identifier_[kIdentifierLength + 1] = {};
    // Zeroed once, so that the padding after the data never holds an undefined byte.
    alignas(64) unsigned char block_[kMaxBlockSize + kSse2Padding] = {};
    Sse2Masks masks_;
};
