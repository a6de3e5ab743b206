#pragma once

// The shape of an identifier, which the scanner, its mask builders and the script writer
// share; every other statement of the character class is tested against this one.

// Number of characters in an identifier; the buffer that holds one has a NUL after them.
constexpr int kIdentifierLength = 36;

// The ninth character is the only one with a rule of its own: it must be a hyphen.
constexpr int kHyphenIndex = 8;

// True for the characters an identifier is made of: ASCII digits, ASCII letters and the
// hyphen, whatever the locale says.
constexpr bool is_identifier_char(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}
