#include "script_writer.h"

#include <cstring>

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
    end = append(end, identifier, std::strlen(identifier));
    end = append(end, ".txt ", 5);
    end = append_number(end, number);
    end = append(end, ".jpg", 4);
    return static_cast<std::size_t>(end - out);
}

bool emit_line(std::FILE* script, const char* identifier, std::int64_t number) {
    char line[kMaxLineLength];
    const std::size_t length = format_line(line, identifier, number);
    line[length] = '\n';
    std::fwrite(line, 1, length + 1, stdout);
    line[length] = '\r';
    line[length + 1] = '\n';
    return std::fwrite(line, 1, length + 2, script) == length + 2;
}
