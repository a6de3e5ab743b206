#include "script_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "identifier.h"

namespace {

constexpr char kRename[] = "rename ";
constexpr std::size_t kRenameLength = sizeof kRename - 1;
constexpr char kTxt[] = ".txt ";
constexpr std::size_t kTxtLength = sizeof kTxt - 1;
// Bytes of a line before its number.
constexpr std::size_t kNumberOffset = kRenameLength + kIdentifierLength + kTxtLength;
// Digits of the largest number, INT64_MAX, and of the smallest, which is written 01.
constexpr int kMaxDigits = std::numeric_limits<std::int64_t>::digits10 + 1;
constexpr int kMinDigits = 2;
constexpr std::size_t kWordSize = sizeof(std::uint64_t);
// Digits that the last_eight word of a LineNumber holds.
constexpr int kLastDigits = 8;
constexpr std::uint64_t kTenToTheEight = 100000000;

// The word whose bytes, lowest first, are the first eight of `text`, zeros after its end.
constexpr std::uint64_t word_of(const char* text) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < kWordSize && text[i] != '\0'; ++i) {
        word |= std::uint64_t{static_cast<unsigned char>(text[i])} << 8 * i;
    }
    return word;
}

constexpr std::uint64_t kNines = word_of("99999999");
constexpr std::uint64_t kZeros = word_of("00000000");
// What follows the number in the script, and in an echo of either line end.
constexpr char kCrLfEndText[] = ".jpg\r\n";
constexpr char kLfEndText[] = ".jpg\n";
constexpr std::uint64_t kCrLfEnd = word_of(kCrLfEndText);
constexpr std::uint64_t kLfEnd = word_of(kLfEndText);
constexpr std::size_t kCrLfEndLength = sizeof kCrLfEndText - 1;
constexpr std::size_t kLfEndLength = sizeof kLfEndText - 1;
static_assert(kCrLfEndLength <= kWordSize);

// A line starts before its block's end, and none of its stores reaches kLineRoom bytes past
// its start. Those that reach furthest are the number's words, stored whole.
constexpr std::size_t kLineRoom = ScriptWriter::kLineRoom;
static_assert(kLineRoom <= ScriptWriter::kBlockSize);
// The digits before the last eight fill at most two words, from the number's start on.
static_assert(kMaxDigits - kLastDigits <= 2 * static_cast<int>(kWordSize));
static_assert(kNumberOffset + 2 * kWordSize <= kLineRoom);
static_assert(kNumberOffset + kMaxDigits <= kLineRoom);
// The word of ".jpg" and the line end starts right after the last digit.
static_assert(kNumberOffset + kMaxDigits + kWordSize <= kLineRoom);
// The most bytes that a line takes in either block.
constexpr std::size_t kLongestLine = kNumberOffset + kMaxDigits + kCrLfEndLength;

// How many more lines surely start within a block of which `used` bytes, fewer than its
// size, are taken: one, and one more for each longest line that still leaves a byte.
constexpr std::size_t lines_that_fit(std::size_t used) {
    return (ScriptWriter::kBlockSize - used - 1) / kLongestLine + 1;
}

// The bits of a LineNumber's last_eight that a line of `digits` digits does not show.
constexpr int hidden_bits_of(int digits) { return digits < kLastDigits ? 8 * (kLastDigits - digits) : 0; }

// The text of `value`, written out digit by digit: at the start, and once every 10^8 lines.
LineNumber number_text(std::uint64_t value) {
    LineNumber number{};
    int digits = 1;
    for (std::uint64_t rest = value; rest >= 10; rest /= 10) {
        ++digits;
    }
    number.digits = digits < kMinDigits ? kMinDigits : digits;
    number.hidden_bits = hidden_bits_of(number.digits);
    number.above_eight = value / kTenToTheEight;
    char last[kWordSize + 1] = {};
    char leading[2 * kWordSize + 1] = {};
    std::uint64_t rest = value;
    for (int i = kLastDigits - 1; i >= 0; --i, rest /= 10) {
        last[i] = static_cast<char>('0' + rest % 10);
    }
    for (int i = digits - kLastDigits - 1; i >= 0; --i, rest /= 10) {
        leading[i] = static_cast<char>('0' + rest % 10);
    }
    number.last_eight = word_of(last);
    number.leading[0] = word_of(leading);
    number.leading[1] = word_of(leading + kWordSize);
    return number;
}

// The last digit of a LineNumber's last_eight word is its highest byte.
constexpr int kLastDigitShift = 8 * (kLastDigits - 1);
constexpr std::uint64_t kLastDigitOne = std::uint64_t{1} << kLastDigitShift;

// Counts `number` on by one in its register. Nine times in ten only the last digit goes up;
// otherwise the nines at the end of the last eight digits turn into zeros and the digit
// before them goes up by one. Only when all eight are nines is the number written out afresh.
[[gnu::always_inline]] inline void count_on(LineNumber& number) {
    if (number.last_eight >> kLastDigitShift != '9') {
        number.last_eight += kLastDigitOne;
        return;
    }
    // The nines at the end are the word's top bytes that equal '9'.
    const int nines = std::countl_zero(number.last_eight ^ kNines) / 8;
    if (nines == kLastDigits) {
        number = number_text((number.above_eight + 1) * kTenToTheEight);
        return;
    }
    // The lowest bit of the digit that goes up, and the bytes of the nines after it.
    const std::uint64_t raised = std::uint64_t{1} << 8 * (kLastDigits - 1 - nines);
    const std::uint64_t rolled = ~((raised << 8) - 1);
    number.last_eight += raised - ((kNines - kZeros) & rolled);
    if (nines >= number.digits) {  // 99 becomes 100: the leading zero that went up shows
        number.digits = nines + 1;
        number.hidden_bits = hidden_bits_of(number.digits);
    }
}

// Stores the eight bytes of `word` at `at`, its lowest byte first, whatever the processor's
// byte order.
inline void store_word(char* at, std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &word, sizeof word);
    } else {
        for (std::size_t i = 0; i < kWordSize; ++i) {
            at[i] = static_cast<char>(word >> 8 * i);
        }
    }
}

// The text around the identifier as words, each stored whole before what follows it
// overwrites its last bytes.
constexpr std::uint64_t kRenameWord = word_of(kRename);
constexpr std::uint64_t kTxtWord = word_of(kTxt);
static_assert(kRenameLength < kWordSize && kTxtLength < kWordSize);
// The identifier goes in as two copies that overlap: its first 32 bytes, which compile to
// two vector moves, and the word of its last eight.
constexpr std::size_t kIdentifierHead = 32;
constexpr std::size_t kIdentifierTail = kIdentifierLength - kWordSize;
static_assert(kIdentifierTail <= kIdentifierHead && kIdentifierHead <= kIdentifierLength);

// What a line is made of besides its identifier: the same for the script and the echo but
// for the word that ends it, ".jpg" and the line end.
struct LineParts {
    std::uint64_t leading0;
    std::uint64_t leading1;
    std::uint64_t last_eight;
    // A number of up to eight digits as a word that starts with its first digit.
    std::uint64_t short_number;
    int digits;
};

// Stores one line at `line` in whole words and fixed-size copies, which compile to a few
// moves, each part after the one whose last bytes it covers: the identifier after the word of
// "rename ", the number after the word of ".txt ", the line's end after the number.
[[gnu::always_inline]] inline void store_line(char* line, const char* identifier, const LineParts& parts,
                                              std::uint64_t end) {
    store_word(line, kRenameWord);
    std::memcpy(line + kRenameLength, identifier, kIdentifierHead);
    std::memcpy(line + kRenameLength + kIdentifierTail, identifier + kIdentifierTail, kWordSize);
    char* const number = line + kNumberOffset;
    store_word(number - kTxtLength, kTxtWord);
    if (parts.digits > kLastDigits) {
        store_word(number, parts.leading0);
        store_word(number + kWordSize, parts.leading1);
        store_word(number + parts.digits - kLastDigits, parts.last_eight);
    } else {
        store_word(number, parts.short_number);
    }
    store_word(number + parts.digits, end);
}

// Adds a line to the script's block, and to the echo's where `kEchoBlock` says the echo has
// a block of its own, and counts on to the next number: written once, and inlined with all it
// calls into each form below, so that each compiles it for its own instruction set. The
// number's parts are read into locals first, since a store into a block may alias anything
// else in memory; the identifier is read again for the echo, which costs less than keeping
// its 36 bytes aside. `echo_end` comes by reference because a 32-bit processor would get a
// 64-bit argument as two halves on the stack and read it back whole.
template <bool kEchoBlock>
[[gnu::always_inline]] inline void add_line(const char* identifier, LineNumber& number,
                                            const std::uint64_t& echo_end, char* script, char* echo) {
    LineParts parts;
    parts.leading0 = number.leading[0];
    parts.leading1 = number.leading[1];
    parts.last_eight = number.last_eight;
    parts.digits = number.digits;
    parts.short_number = number.last_eight >> number.hidden_bits;
    store_line(script, identifier, parts, kCrLfEnd);
    if constexpr (kEchoBlock) {
        store_line(echo, identifier, parts, echo_end);
    }
    count_on(number);
}

template <bool kEchoBlock>
void add_line_plain(const char* identifier, LineNumber& number, const std::uint64_t& echo_end, char* script,
                    char* echo) {
    add_line<kEchoBlock>(identifier, number, echo_end, script, echo);
}

// A 32-bit x86 build also runs on processors without SSE2, so it has a second form for the
// ones with it, where the identifier moves in three loads instead of nine and the number's
// words in one register each. Elsewhere the plain form is the only one; on x86-64 it is
// compiled for SSE2 anyway.
#if defined(__GNUC__) && defined(__i386__) && !defined(__SSE2__)
#define MKQV_WRITER_SSE2_FORM
template <bool kEchoBlock>
__attribute__((target("sse2"))) void add_line_sse2(const char* identifier, LineNumber& number,
                                                   const std::uint64_t& echo_end, char* script,
                                                   char* echo) {
    add_line<kEchoBlock>(identifier, number, echo_end, script, echo);
}
#endif

}  // namespace

ScriptWriter::ScriptWriter(std::FILE* script, Echo echo, std::int64_t first_number, bool sse2)
    : script_(script),
      echo_(echo),
      echo_is_script_(echo.line_end == LineEnd::crlf && !echo.each_line),
      add_line_(echo_is_script_ ? add_line_plain<false> : add_line_plain<true>),
      echo_end_(echo.line_end == LineEnd::crlf ? kCrLfEnd : kLfEnd),
      echo_end_length_(echo.line_end == LineEnd::crlf ? kCrLfEndLength : kLfEndLength),
      number_(number_text(static_cast<std::uint64_t>(first_number))) {
#ifdef MKQV_WRITER_SSE2_FORM
    if (sse2) {
        add_line_ = echo_is_script_ ? add_line_sse2<false> : add_line_sse2<true>;
    }
#else
    (void)sse2;
#endif
}

bool ScriptWriter::emit_line(const char* identifier) {
    if (lines_left_ == 0 && !make_room()) {
        return false;
    }
    // The blocks' counts go on before the line is stored, since a store into a block may alias
    // them and would make the compiler read them again.
    const std::size_t length = kNumberOffset + static_cast<std::size_t>(number_.digits);
    char* const script = script_block_ + script_used_;
    char* const echo = echo_block_ + echo_used_;
    script_used_ += length + kCrLfEndLength;
    if (!echo_is_script_) {
        echo_used_ += length + echo_end_length_;
    }
#ifdef MKQV_WRITER_SSE2_FORM
    add_line_(identifier, number_, echo_end_, script, echo);
#else
    // The plain form is the only one here: called directly, it is inlined.
    if (echo_is_script_) {
        add_line<false>(identifier, number_, echo_end_, script, echo);
    } else {
        add_line<true>(identifier, number_, echo_end_, script, echo);
    }
#endif
    if (--lines_left_ == 0 && echo_.each_line) {
        write_echo(echo_used_);
    }
    return true;
}

bool ScriptWriter::make_room() {
    if (echo_used_ >= kBlockSize) {
        write_echo(kBlockSize);
    }
    if (script_used_ >= kBlockSize && !write_script(kBlockSize)) {
        write_echo(echo_used_);
        return false;
    }
    lines_left_ = echo_.each_line ? 1 : std::min(lines_that_fit(script_used_), lines_that_fit(echo_used_));
    return true;
}

bool ScriptWriter::finish() {
    write_echo(echo_used_);
    return write_script(script_used_);
}

// A block that could not be written stays full, so that every later line is refused too.
// Where the echo is the script, the echo gets the block first, as it would from a block of
// its own, and on a failed write the lines collected after it too.
bool ScriptWriter::write_script(std::size_t count) {
    if (script_written_ && count > 0) {
        if (echo_is_script_) {
            std::fwrite(script_block_, 1, count, echo_.stream);
        }
        script_written_ = std::fwrite(script_block_, 1, count, script_) == count;
        if (!script_written_ && echo_is_script_) {
            std::fwrite(script_block_ + count, 1, script_used_ - count, echo_.stream);
        }
    }
    if (script_written_) {
        script_used_ -= count;
        std::memmove(script_block_, script_block_ + count, script_used_);
    }
    return script_written_;
}

void ScriptWriter::write_echo(std::size_t count) {
    std::fwrite(echo_block_, 1, count, echo_.stream);
    if (echo_.each_line) {
        std::fflush(echo_.stream);
    }
    echo_used_ -= count;
    std::memmove(echo_block_, echo_block_ + count, echo_used_);
}
