#pragma once

// The shape of an identifier, which the scanner, its mask kernels and the script writer
// share; every other statement of the character class is tested against this one.

// Number of characters in an identifier.
constexpr int kIdentifierLength = 36;

// The ninth character is the only one with a rule of its own: it must be a hyphen.
constexpr int kHyphenIndex = 8;
static_assert(kHyphenIndex >= 0 && kHyphenIndex < kIdentifierLength, "the hyphen stands inside the identifier");

// True for the characters an identifier is made of: ASCII digits, ASCII letters and the
// hyphen, whatever the locale says.
constexpr bool is_identifier_char(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// Each byte's class, for the loops that look at every byte: an identifier character, the
// double quote that an identifier stands after, or neither (0). Made from is_identifier_char.
struct ByteClasses {
    static constexpr unsigned char kIdentifierChar = 1;
    static constexpr unsigned char kQuote = 2;
    unsigned char of[256] = {};
    constexpr ByteClasses() {
        for (int c = 0; c < 256; ++c) {
            of[c] = is_identifier_char(static_cast<unsigned char>(c)) ? kIdentifierChar : c == '"' ? kQuote : 0;
        }
    }
};
inline constexpr ByteClasses kByteClasses;
