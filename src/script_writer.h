#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Room for the longest line: "rename ", an identifier, ".txt ", 19 digits, ".jpg" and CR LF.
constexpr std::size_t kMaxLineLength = 80;

// Writes the text of one rename line, without its line end, into `out` (kMaxLineLength
// bytes) and returns its length: the identifier's file with ".txt" becomes `number`, in at
// least two digits, with ".jpg". `number` is at least 0.
std::size_t format_line(char* out, const char* identifier, std::int64_t number);

// Echoes the line for `identifier` and `number` on standard output with the platform's line
// end, then writes it to `script` with CR LF, which the Windows command interpreter wants
// wherever the script was made. Returns false when the write to `script` failed; the echo
// is best effort.
bool emit_line(std::FILE* script, const char* identifier, std::int64_t number);
