#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Writes the rename lines "rename <identifier>.txt <number>.jpg", the number in at least two
// digits: to the script with CR LF, which the Windows command interpreter wants wherever the
// script was made, and to standard output with the platform's line end. Each line is
// formatted once and collected into large blocks, so that a big manifest costs few calls;
// the echo goes out line by line where a person watches it.
class ScriptWriter {
public:
    // Writes to `script`; echoes every line at once when `echo_each_line`.
    ScriptWriter(std::FILE* script, bool echo_each_line);

    // Adds line `number` (at least 1) for the 36-character `identifier`; false once a write
    // to the script has failed.
    bool emit_line(const char* identifier, std::int64_t number);

    // Writes out every buffered line; false when any write to the script failed. The echo
    // is best effort: a closed console pipe does not stop the script.
    bool finish();

private:
    static constexpr std::size_t kBlockSize = 64 * 1024;
    // Room for the longest line, "rename ", an identifier, ".txt ", 19 digits, ".jpg" and
    // CR LF, rounded up: lines are copied in whole 16-byte pieces.
    static constexpr std::size_t kLineRoom = 80;
    // Where the number's last digit stands in number_text_.
    static constexpr std::size_t kNumberEnd = 20;

    // Sets the number's text to `number`, digit by digit.
    void set_number(std::int64_t number);
    // Adds one to the number's text, which is what the next line almost always needs.
    void increment_number();
    // Hands the collected script lines to the script stream; false when that failed.
    bool flush_script();
    // Hands the collected echo lines to standard output.
    void flush_echo();

    std::FILE* script_;
    bool echo_each_line_;
    bool script_written_ = true;
    // The last line's number, how many digits it has, and its text: the digits end at
    // kNumberEnd and ".jpg\r\n" follows them.
    std::int64_t number_ = 0;
    std::size_t digits_ = 2;
    char number_text_[64] = {};
    std::size_t script_used_ = 0;
    std::size_t echo_used_ = 0;
    char script_block_[kBlockSize];
    char echo_block_[kBlockSize];
};
