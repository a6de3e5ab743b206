#include "scanner.h"

#include <cstring>

namespace {

// Windows text streams end a file at this byte; the scanner does the same everywhere.
constexpr unsigned char kCtrlZ = 0x1A;

// ASCII digits, ASCII letters and the hyphen, whatever the locale says.
constexpr bool is_identifier_char(int c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           c == '-';
}

// The same as a table, because every character of every candidate is looked up.
struct IdentifierChars {
    bool accepts[256] = {};
    constexpr IdentifierChars() {
        for (int c = 0; c < 256; ++c) {
            accepts[c] = is_identifier_char(c);
        }
    }
};
constexpr IdentifierChars kIdentifierChars;

}  // namespace

ScanKernel fastest_scan_kernel() {
    return sse2_kernel_supported() ? ScanKernel::sse2 : ScanKernel::portable;
}

IdentifierScanner::IdentifierScanner(std::FILE* input, std::size_t block_size, ScanKernel kernel)
    : input_(input),
      block_size_(block_size == 0 || block_size > kMaxBlockSize ? kMaxBlockSize : block_size),
      kernel_(kernel),
      cursor_(block_),
      block_end_(block_) {}

const char* IdentifierScanner::next() {
    if (kernel_ == ScanKernel::sse2) {
        return next_sse2();
    }
    while (skip_to_quote()) {
        if (collect()) {
            return identifier_;
        }
    }
    return nullptr;
}

bool IdentifierScanner::skip_to_quote() {
    for (;;) {
        const void* quote = std::memchr(cursor_, '"', static_cast<std::size_t>(block_end_ - cursor_));
        if (quote != nullptr) {
            cursor_ = static_cast<const unsigned char*>(quote) + 1;
            return true;
        }
        if (!refill()) {
            return false;
        }
    }
}

// The tests come in a fixed order: end of input, then the length cap, then the hyphen at
// index 8, then the character class. The character that closes a candidate is consumed, so
// a closing quote never opens the next candidate.
bool IdentifierScanner::collect() {
    int position = 0;
    // The block is walked through local pointers: the compiler would otherwise reload them
    // after every byte stored.
    do {
        const unsigned char* next = cursor_;
        const unsigned char* const end = block_end_;
        while (next != end) {
            const unsigned char c = *next++;
            if (c == '\r') {
                continue;
            }
            const bool accepted = position != kIdentifierLength &&
                                  (position == kHyphenIndex ? c == '-' : kIdentifierChars.accepts[c]);
            if (!accepted) {
                cursor_ = next;
                return close_candidate(position);
            }
            identifier_[position++] = static_cast<char>(c);
        }
        cursor_ = next;
    } while (refill());
    return close_candidate(position);
}

const char* IdentifierScanner::next_sse2() {
    for (;;) {
        const auto length = static_cast<std::size_t>(block_end_ - block_);
        const Sse2Stop stop = sse2_walk(block_, length, masks_, static_cast<std::size_t>(cursor_ - block_));
        switch (stop.kind) {
        case Sse2Stop::identifier:
            std::memcpy(identifier_, block_ + stop.start, kIdentifierLength);
            cursor_ = block_ + stop.start + kIdentifierLength + 1;
            return identifier_;
        case Sse2Stop::open:
            cursor_ = block_ + stop.start;
            if (collect()) {
                return identifier_;
            }
            break;
        case Sse2Stop::end_of_block:
            if (!refill()) {
                return nullptr;
            }
            break;
        }
    }
}

bool IdentifierScanner::close_candidate(int length) {
    identifier_[length] = '\0';
    return length == kIdentifierLength;
}

// A read error ends the input like the end of the file does; the caller asks the stream
// afterwards which of the two it was.
bool IdentifierScanner::refill() {
    if (input_ended_) {
        return false;
    }
    const std::size_t read = std::fread(block_, 1, block_size_, input_);
    if (read < block_size_ && (std::feof(input_) || std::ferror(input_))) {
        input_ended_ = true;
    }
    std::size_t length = read;
    if (const void* cut = std::memchr(block_, kCtrlZ, read)) {
        length = static_cast<std::size_t>(static_cast<const unsigned char*>(cut) - block_);
        input_ended_ = true;
    }
    if (kernel_ == ScanKernel::sse2) {
        sse2_build_masks(block_, length, masks_);
    }
    cursor_ = block_;
    block_end_ = block_ + length;
    return length > 0;
}
