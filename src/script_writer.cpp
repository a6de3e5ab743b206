#include "script_writer.h"

#include <cstring>

#include "identifier.h"

namespace {

constexpr char kRename[] = "rename ";
constexpr std::size_t kRenameLength = sizeof kRename - 1;
constexpr char kTxt[] = ".txt ";
constexpr std::size_t kTxtLength = sizeof kTxt - 1;
constexpr char kJpg[] = ".jpg\r\n";
constexpr std::size_t kJpgLength = sizeof kJpg - 1;
// Bytes of a line before its number.
constexpr std::size_t kNumberOffset = kRenameLength + kIdentifierLength + kTxtLength;

}  // namespace

ScriptWriter::ScriptWriter(std::FILE* script, bool echo_each_line)
    : script_(script), echo_each_line_(echo_each_line) {
    std::memset(number_text_ + kNumberEnd - digits_, '0', digits_);
    std::memcpy(number_text_ + kNumberEnd, kJpg, kJpgLength);
}

void ScriptWriter::set_number(std::int64_t number) {
    auto rest = static_cast<std::uint64_t>(number);
    digits_ = 0;
    do {
        number_text_[kNumberEnd - ++digits_] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0 || digits_ < 2);
    number_ = number;
}

void ScriptWriter::increment_number() {
    std::size_t digit = kNumberEnd - 1;
    while (number_text_[digit] == '9') {
        number_text_[digit--] = '0';
    }
    if (digit < kNumberEnd - digits_) {
        number_text_[digit] = '1';
        ++digits_;
    } else {
        ++number_text_[digit];
    }
    ++number_;
}

// Lines are assembled by copies of fixed sizes, which compile to a few moves; the copy of
// the number and what follows it takes 32 bytes whatever their length, and the block's room
// for a whole line leaves space for the surplus.
bool ScriptWriter::emit_line(const char* identifier, std::int64_t number) {
    if (kBlockSize - echo_used_ < kLineRoom) {
        flush_echo();
    }
    if (kBlockSize - script_used_ < kLineRoom && !flush_script()) {
        flush_echo();
        return false;
    }
    if (number == number_ + 1) {
        increment_number();
    } else {
        set_number(number);
    }
    char* line = script_block_ + script_used_;
    std::memcpy(line, kRename, kRenameLength);
    std::memcpy(line + kRenameLength, identifier, kIdentifierLength);
    std::memcpy(line + kRenameLength + kIdentifierLength, kTxt, kTxtLength);
    std::memcpy(line + kNumberOffset, number_text_ + kNumberEnd - digits_, 32);
    const std::size_t length = kNumberOffset + digits_ + kJpgLength;
    script_used_ += length;

    // The echo is the same line with a line feed in place of CR LF.
    char* echo = echo_block_ + echo_used_;
    std::memcpy(echo, line, kLineRoom);
    echo[length - 2] = '\n';
    echo_used_ += length - 1;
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
