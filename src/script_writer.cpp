#include "script_writer.h"

#include <cstring>

#include "scanner.h"

namespace {

// Appends `text` at `out` and returns the position after it.
char* append(char* out, const char* text, std::size_t length) {
    std::memcpy(out, text, length);
    return out + length;
}

// Writes `number` in decimal, padded with zeros to two digits, and returns the position after it.
char* append_number(char* out, std::int64_t number) {
    char digits[20];
    int count = 0;
    auto rest = static_cast<std::uint64_t>(number);
    do {
        digits[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (count == 1) {
        digits[count++] = '0';
    }
    while (count > 0) {
        *out++ = digits[--count];
    }
    return out;
}

}  // namespace

std::size_t format_line(char* out, const char* identifier, std::int64_t number) {
    char* end = append(out, "rename ", 7);
    end = append(end, identifier, kIdentifierLength);
    end = append(end, ".txt ", 5);
    end = append_number(end, number);
    end = append(end, ".jpg", 4);
    return static_cast<std::size_t>(end - out);
}

ScriptWriter::ScriptWriter(std::FILE* script, bool echo_each_line)
    : script_(script), echo_each_line_(echo_each_line) {}

bool ScriptWriter::emit_line(const char* identifier, std::int64_t number) {
    if (kBlockSize - echo_used_ < kMaxLineLength) {
        flush_echo();
    }
    if (kBlockSize - script_used_ < kMaxLineLength && !flush_script()) {
        flush_echo();
        return false;
    }
    char* line = script_block_ + script_used_;
    const std::size_t length = format_line(line, identifier, number);
    line[length] = '\r';
    line[length + 1] = '\n';
    script_used_ += length + 2;

    std::memcpy(echo_block_ + echo_used_, line, length);
    echo_block_[echo_used_ + length] = '\n';
    echo_used_ += length + 1;
    if (echo_each_line_) {
        flush_echo();
    }
    return true;
}

bool ScriptWriter::finish() {
    flush_echo();
    return flush_script();
}

bool ScriptWriter::flush_script() {
    if (script_written_ && script_used_ > 0) {
        script_written_ = std::fwrite(script_block_, 1, script_used_, script_) == script_used_;
    }
    script_used_ = 0;
    return script_written_;
}

void ScriptWriter::flush_echo() {
    std::fwrite(echo_block_, 1, echo_used_, stdout);
    if (echo_each_line_) {
        std::fflush(stdout);
    }
    echo_used_ = 0;
}
