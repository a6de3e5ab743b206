#include "scanner.h"

#include <cstring>

namespace {

// The ninth character is the only one with a rule of its own: it must be a hyphen.
constexpr int kHyphenIndex = 8;
constexpr int kEndOfInput = -1;
// Windows text streams end a file at this byte; the scanner does the same everywhere.
constexpr unsigned char kCtrlZ = 0x1A;

// ASCII digits, ASCII letters and the hyphen, whatever the locale says.
bool is_identifier_char(int c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           c == '-';
}

}  // namespace

IdentifierScanner::IdentifierScanner(std::FILE* input, std::size_t block_size)
    : input_(input),
      block_size_(block_size == 0 || block_size > kMaxBlockSize ? kMaxBlockSize : block_size),
      cursor_(block_),
      block_end_(block_) {}

const char* IdentifierScanner::next() {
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
    for (;;) {
        const int c = next_char();
        if (c == kEndOfInput || position == kIdentifierLength) {
            break;
        }
        const bool accepted = position == kHyphenIndex ? c == '-' : is_identifier_char(c);
        if (!accepted) {
            break;
        }
        identifier_[position++] = static_cast<char>(c);
    }
    identifier_[position] = '\0';
    return position == kIdentifierLength;
}

int IdentifierScanner::next_char() {
    for (;;) {
        while (cursor_ != block_end_) {
            const unsigned char c = *cursor_++;
            if (c != '\r') {
                return c;
            }
        }
        if (!refill()) {
            return kEndOfInput;
        }
    }
}

// A read error ends the input like the end of the file does; the caller asks the stream
// afterwards which of the two it was.
bool IdentifierScanner::refill() {
    if (input_ended_) {
        return false;
    }
    std::size_t length = std::fread(block_, 1, block_size_, input_);
    if (length < block_size_ && (std::feof(input_) || std::ferror(input_))) {
        input_ended_ = true;
    }
    if (const void* cut = std::memchr(block_, kCtrlZ, length)) {
        length = static_cast<std::size_t>(static_cast<const unsigned char*>(cut) - block_);
        input_ended_ = true;
    }
    cursor_ = block_;
    block_end_ = block_ + length;
    return length > 0;
}
