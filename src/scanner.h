#pragma once

#include <cstddef>
#include <cstdio>

// Number of characters in an identifier; the buffer that holds one has a NUL after them.
constexpr int kIdentifierLength = 36;

// Finds the double-quoted identifiers in a manifest and hands them out one at a time, in the
// order in which they occur. It reads the stream in blocks into a buffer of its own, drops
// every carriage return and stops at the first Ctrl-Z, so that a manifest gives the same
// identifiers on every platform. It never opens, closes or rewinds the stream.
class IdentifierScanner {
public:
    // Largest and default number of bytes read from the stream at a time.
    static constexpr std::size_t kMaxBlockSize = 64 * 1024;

    // Starts scanning `input`, reading at most `block_size` bytes at a time (tests set it small).
    explicit IdentifierScanner(std::FILE* input, std::size_t block_size = kMaxBlockSize);

    // Returns the next identifier, NUL-terminated and valid until the next call, or nullptr
    // once the input has ended, and nullptr again on every later call.
    const char* next();

private:
    // Skips to the character after the next double quote; false at the end of input.
    bool skip_to_quote();
    // Collects one candidate after its opening quote; true when it is an identifier.
    bool collect();
    // Collects a candidate that lies whole in the block, with no carriage return, and
    // returns its length; -1, with nothing consumed, for any other.
    int collect_whole();
    // Ends the candidate of `length` characters; true when it is an identifier.
    bool close_candidate(int length);
    // Reads the next block, cut at a Ctrl-Z; false when no byte is left.
    bool refill();

    std::FILE* input_;
    std::size_t block_size_;
    bool input_ended_ = false;
    const unsigned char* cursor_;
    const unsigned char* block_end_;
    char identifier_[kIdentifierLength + 1] = {};
    unsigned char block_[kMaxBlockSize];
};
