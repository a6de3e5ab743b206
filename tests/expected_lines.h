#pragma once

// What the tests of the writer expect a script's lines to be, stated plainly, and how they
// tell where bytes differ.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "write/script_writer.h"

inline const char kId[] = "a3f1c2d4-5b6e-4f70-8a9b-0c1d2e3f4a5b";
inline const char kOtherId[] = "ghijklmn-opqrstuvwxyzGHIJKL-MNOPQRST";

// The identifier of the line at `index`: two in turn, so that a line left over from the
// one before shows.
inline const char* identifier_at(std::int64_t index) { return index % 2 == 0 ? kId : kOtherId; }

inline const char* line_end_text(LineEnd line_end) { return line_end == LineEnd::crlf ? "\r\n" : "\n"; }

// `count` lines numbered from `first`, formatted by snprintf.
inline std::string expected_lines(std::int64_t first, std::int64_t count, const char* line_end) {
    std::string text;
    for (std::int64_t i = 0; i < count; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "rename %s.txt %02" PRId64 ".jpg%s", identifier_at(i), first + i, line_end);
        text += line;
    }
    return text;
}

// `bytes` with line ends and other control bytes spelled out.
inline std::string spelled(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
        if (c == '\r') {
            text += "\\r";
        } else if (c == '\n') {
            text += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned char>(c));
            text += code;
        } else {
            text += c;
        }
    }
    return text;
}

// Passes when the bytes are equal; otherwise says where they part: both lengths, the first
// differing offset and a short window of each side.
inline testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) {
        return testing::AssertionSuccess();
    }
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
        ++at;
    }
    const std::size_t from = at < 40 ? 0 : at - 40;
    return testing::AssertionFailure() << actual.size() << " bytes, expected " << expected.size()
                                       << "; first difference at offset " << at << "\n  actual   [" << from
                                       << ":]: " << spelled(actual.substr(from, 80)) << "\n  expected [" << from
                                       << ":]: " << spelled(expected.substr(from, 80));
}
