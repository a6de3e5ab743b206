#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Room for the longest line: "rename ", an identifier, ".txt ", 19 digits, ".jpg" and CR LF.
constexpr std::size_t kMaxLineLength = 80;

// Writes the text of one rename line, without its line end, into `out` (kMaxLineLength
// bytes) and returns its length: the file of the 36-character `identifier` with ".txt"
// becomes `number`, in at least two digits, with ".jpg". `number` is at least 0.
std::size_t format_line(char* out, const char* identifier, std::int64_t number);

// Writes the rename lines: to the script with CR LF, which the Windows command interpreter
// wants wherever the script was made, and to standard output with the platform's line end.
// Each line is formatted once and collected into large blocks, so that a big manifest costs
// few calls; the echo goes out line by line where a person watches it.
class ScriptWriter {
public:
    // Writes to `script`; echoes every line at once when `echo_each_line`.
    ScriptWriter(std::FILE* script, bool echo_each_line);

    // Adds line `number` for `identifier`; false once a write to the script has failed.
    bool emit_line(const char* identifier, std::int64_t number);

    // Writes out every buffered line; false when any write to the script failed. The echo
    // is best effort: a closed console pipe does not stop the script.
    bool finish();

private:
    static constexpr std::size_t kBlockSize = 64 * 1024;

    // Hands the collected script lines to the script stream; false when that failed.
    bool flush_script();
    // Hands the collected echo lines to standard output.
    void flush_echo();

    std::FILE* script_;
    bool echo_each_line_;
    bool script_written_ = true;
    std::size_t script_used_ = 0;
    std::size_t echo_used_ = 0;
    char script_block_[kBlockSize];
    char echo_block_[kBlockSize];
};
