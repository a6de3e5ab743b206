#pragma once

// The shape of an identifier, which the scanner, its SSE2 kernel and the script writer share.

// Number of characters in an identifier; the buffer that holds one has a NUL after them.
constexpr int kIdentifierLength = 36;

// The ninth character is the only one with a rule of its own: it must be a hyphen.
constexpr int kHyphenIndex = 8;
