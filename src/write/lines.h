#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "identifier.h"

// The assembly of a rename line, "rename <identifier>.txt <number>.jpg" and its line end,
// from an identifier and a number held in registers.
//
// The number is text all along: its last eight digits are one 64-bit word of ASCII digits,
// its lowest byte first in the line, and counting on is a few instructions on that word, so
// that each line's digits are stored from registers and never read back from the line before.
// Lines come in runs up to one whose last digit is 9: within a run only that digit changes, one
// up each line, so each line's tail (its number and the text after it, 16 bytes) is the line
// before's with one byte added to, and only a run's first line works out its number's text.
// A line's head (the text around the identifier and the identifier) is built once, by byte
// shuffles, for both the script's block and the echo's. Every store is a whole word or a
// whole 16 bytes, and none reaches further than kLineRoom past the line's start.
//
// add_lines is written once and inlined, with all it calls, into each form of the writer, so
// that each compiles it for its own instruction set (write/script_writer.cpp). It keeps the
// identifiers and the place in locals, since a store into a block may alias anything else in
// memory; `echo_end` comes by reference because a 32-bit processor would get a 64-bit argument
// as two halves on the stack and read it back whole.

// The texts of a line, "rename <identifier>.txt <number>.jpg" and its line end, and the
// fewest digits that its number shows: everything else in a line's layout follows from them.
constexpr char kBeforeIdentifier[] = "rename ";
constexpr char kBeforeNumber[] = ".txt ";
constexpr char kAfterNumber[] = ".jpg";
constexpr char kCrLf[] = "\r\n";
constexpr char kLf[] = "\n";
constexpr int kMinDigits = 2;

constexpr std::size_t kBeforeIdentifierLength = sizeof kBeforeIdentifier - 1;
constexpr std::size_t kBeforeNumberLength = sizeof kBeforeNumber - 1;
// Bytes of a line before its number.
constexpr std::size_t kNumberOffset = kBeforeIdentifierLength + kIdentifierLength + kBeforeNumberLength;
// Digits of the largest number, INT64_MAX.
constexpr int kMaxDigits = std::numeric_limits<std::int64_t>::digits10 + 1;
constexpr std::size_t kWordSize = sizeof(std::uint64_t);
// Digits that the last_eight word of a LineNumber holds.
constexpr int kLastDigits = 8;
constexpr std::uint64_t kTenToTheEight = 100000000;
static_assert(kMinDigits >= 1 && kMinDigits <= kLastDigits, "a number's fewest digits fit in its last_eight word");

// The word whose bytes, lowest first, are the first eight of `first` and then of `second`,
// zeros after their end.
constexpr std::uint64_t word_of(const char* first, const char* second = "") {
    std::uint64_t word = 0;
    std::size_t at = 0;
    for (const char* text : {first, second}) {
        for (std::size_t i = 0; at < kWordSize && text[i] != '\0'; ++i, ++at) {
            word |= std::uint64_t{static_cast<unsigned char>(text[i])} << 8 * at;
        }
    }
    return word;
}

constexpr std::uint64_t kNines = word_of("99999999");
constexpr std::uint64_t kZeros = word_of("00000000");
// What follows the number in the script, and in an echo of either line end, as a word.
constexpr std::size_t kCrLfEndLength = sizeof kAfterNumber - 1 + sizeof kCrLf - 1;
constexpr std::size_t kLfEndLength = sizeof kAfterNumber - 1 + sizeof kLf - 1;
static_assert(kCrLfEndLength <= kWordSize && kLfEndLength <= kWordSize,
              "the text after a number, with either line end, is stored as one word");
constexpr std::uint64_t kCrLfEnd = word_of(kAfterNumber, kCrLf);
constexpr std::uint64_t kLfEnd = word_of(kAfterNumber, kLf);

// Room past where a line starts that its stores may reach: none reaches further. Those that
// reach furthest are the number's words, stored whole.
constexpr std::size_t kLineRoom = 80;
// The digits before the last eight fill at most two words, from the number's start on.
static_assert(kMaxDigits - kLastDigits <= 2 * static_cast<int>(kWordSize),
              "the leading digits of the largest number fit in LineNumber::leading");
static_assert(kNumberOffset + 2 * kWordSize <= kLineRoom, "a line's leading digits are stored within kLineRoom");
// The word of the text after the number starts right after the last digit.
static_assert(kNumberOffset + kMaxDigits + kWordSize <= kLineRoom,
              "the longest line's last word is stored within kLineRoom");
// The most bytes that a line takes in either block.
constexpr std::size_t kLongestLine = kNumberOffset + kMaxDigits + kCrLfEndLength;

// The bits of a LineNumber's last_eight that a line of `digits` digits does not show.
constexpr int hidden_bits_of(int digits) { return digits < kLastDigits ? 8 * (kLastDigits - digits) : 0; }

// A line's number as text, in 64-bit words of ASCII digits whose lowest byte comes first in
// the line: counting on is a few instructions on a register, and each line's digits are
// stored from registers, never read back from the line written before. The script writer
// keeps the next line's.
struct LineNumber {
    // The number's last eight digits, with leading zeros where it has fewer.
    std::uint64_t last_eight;
    // The digits before those eight, where `digits` is more than eight (up to 11 of them,
    // for INT64_MAX).
    std::uint64_t leading[2];
    // How many digits the line shows: all of them, and at least two.
    int digits;
    // The number divided by 10^8, whose digits `leading` holds.
    std::uint64_t above_eight;
};

// Where the next line goes in the script's block and the echo's, its number, and how many more
// lines surely fit.
struct LinePlace {
    LineNumber number;
    char* script;
    char* echo;
    std::size_t room;
};

// The text of `value`, written out digit by digit: at the start, and once every 10^8 lines.
LineNumber number_text(std::uint64_t value);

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

// Sixteen bytes of a line, which move as one register where the processor has vector
// registers, and as words where it has none.
typedef unsigned char LineBytes __attribute__((vector_size(16)));
constexpr std::size_t kPartSize = sizeof(LineBytes);

// The LineBytes that hold a line's bytes before its number; the last may reach into the
// number, whose stores come after it.
constexpr std::size_t kHeadParts = (kNumberOffset + kPartSize - 1) / kPartSize;

// The bytes of a line before its number, the text around the identifier and the identifier,
// as LineBytes: the same in the script and in the echo.
struct LineHead {
    LineBytes part[kHeadParts];
};
static_assert(kHeadParts * kPartSize <= kLineRoom, "a line's head is stored within kLineRoom");

// Where a line's identifier stands, and where each part of its head reads the identifier
// from: the 16 bytes from the part's own first byte on, moved into the identifier where they
// would reach out of it, so that no line reads a byte outside its identifier.
constexpr std::size_t kIdentifierAt = kBeforeIdentifierLength;
constexpr std::size_t read_at(std::size_t part) {
    const std::size_t start = part * kPartSize;
    return start <= kIdentifierAt                                  ? 0
           : start - kIdentifierAt + kPartSize > kIdentifierLength ? kIdentifierLength - kPartSize
                                                                   : start - kIdentifierAt;
}

// Which byte of what a part reads goes to byte `byte` of the part: an index into the read
// bytes, or kPartSize, the first of none, where the text stands instead.
constexpr int source_of(std::size_t part, std::size_t byte) {
    const std::size_t at = part * kPartSize + byte;
    return at >= kIdentifierAt && at < kIdentifierAt + kIdentifierLength
               ? static_cast<int>(at - kIdentifierAt - read_at(part))
               : static_cast<int>(kPartSize);
}

// Byte `byte` of a part's text: the text around the identifier, zero where the identifier
// or the number stands.
constexpr unsigned char text_of(std::size_t part, std::size_t byte) {
    const std::size_t at = part * kPartSize + byte;
    if (at < kIdentifierAt) {
        return static_cast<unsigned char>(kBeforeIdentifier[at]);
    }
    const std::size_t after = kIdentifierAt + kIdentifierLength;
    return at >= after && at < kNumberOffset ? static_cast<unsigned char>(kBeforeNumber[at - after]) : 0;
}

// Makes `part`, part `kPart` of a line's head, of the identifier's bytes at `identifier`
// moved into place by one shuffle and the text around them ORed in. (A vector result would
// change the ABI of a build without SSE2, so the part comes by reference.)
static_assert(kIdentifierLength >= kPartSize, "each part of a line's head reads a whole LineBytes of the identifier");
template <std::size_t kPart, std::size_t... kByte>
[[gnu::always_inline]] inline void head_part(const char* identifier, LineBytes& part, std::index_sequence<kByte...>) {
    constexpr LineBytes text = {text_of(kPart, kByte)...};
    LineBytes read;
    std::memcpy(&read, identifier + read_at(kPart), sizeof read);
    const LineBytes none = {};
    part = __builtin_shufflevector(read, none, source_of(kPart, kByte)...) | text;
}

template <std::size_t... kPart>
[[gnu::always_inline]] inline void head_of(const char* identifier, LineHead& head, std::index_sequence<kPart...>) {
    (head_part<kPart>(identifier, head.part[kPart], std::make_index_sequence<kPartSize>()), ...);
}

[[gnu::always_inline]] inline void head_of(const char* identifier, LineHead& head) {
    head_of(identifier, head, std::make_index_sequence<kHeadParts>());
}

// Stores the part of a line before its number at `line`.
[[gnu::always_inline]] inline void store_head(char* line, const LineHead& head) {
    for (std::size_t i = 0; i < kHeadParts; ++i) {
        std::memcpy(line + kPartSize * i, &head.part[i], sizeof head.part[i]);
    }
}

// Stores the rest of a line, from `number` on: its digits, then `end`. Used once a number has
// more digits than a LineTail holds, and so more than eight.
inline void store_number(char* number_at, const LineNumber& number, std::uint64_t end) {
    store_word(number_at, number.leading[0]);
    store_word(number_at + kWordSize, number.leading[1]);
    store_word(number_at + number.digits - kLastDigits, number.last_eight);
    store_word(number_at + number.digits, end);
}

// The 16 bytes of a line from its number on, as two words, the lower first in the line: they
// move as one register where the processor has vector registers, and as words where it has
// none.
typedef std::uint64_t LineTail __attribute__((vector_size(16)));
// The most digits that a LineTail holds besides the text after the number and CR LF.
constexpr int kTailDigits = static_cast<int>(sizeof(LineTail) - kCrLfEndLength);
static_assert(kTailDigits >= kLastDigits, "a LineTail holds a number's last eight digits and the text after them");
static_assert(kNumberOffset + sizeof(LineTail) <= kLineRoom, "a line's LineTail is stored within kLineRoom");

// Words whose bytes, lowest first, stand in a line in that order, whatever the processor's.
constexpr std::uint64_t in_line_order(std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        return word;
    } else {
        return __builtin_bswap64(word);
    }
}

// A 32-bit build works a LineTail out with shifts of its two words as the lanes of one
// vector, by the same count in each, one instruction where the processor has SSE2: shifted in
// pairs of 32-bit registers, by a count that may pass 32, the words' halves went through
// memory to meet in the vector register, and each tail waited for those stores
// (bench/RESULTS.md). A 64-bit build shifts each word in a register of its own.
constexpr bool kTailShiftedAsLanes =
    sizeof(void*) < sizeof(std::uint64_t) && std::endian::native == std::endian::little;

// The LineTail of a number of at most kTailDigits digits: its digits, then `end`, the text
// after the number and a line end, then zeros. Worked out in registers: a tail assembled in
// memory and read back whole would wait for the stores of its parts.
[[gnu::always_inline]] inline void tail_of(const LineNumber& number, std::uint64_t end, LineTail& tail) {
    if constexpr (kTailShiftedAsLanes) {
        const LineTail words = {number.last_eight, end};
        if (number.digits > kLastDigits) {
            const int shift = 8 * (number.digits - kLastDigits);  // 8 or 16
            tail = (words << shift) | (LineTail{0, number.last_eight} >> (64 - shift)) | LineTail{number.leading[0], 0};
        } else {
            const int hidden = hidden_bits_of(number.digits);  // 0 to 48
            tail = (words >> hidden) | (LineTail{end, 0} << (63 - hidden) << 1);
        }
        return;
    }
    std::uint64_t low;
    std::uint64_t high;
    if (number.digits > kLastDigits) {
        const int shift = 8 * (number.digits - kLastDigits);  // 8 or 16
        low = number.leading[0] | number.last_eight << shift;
        high = number.last_eight >> (64 - shift) | end << shift;
    } else {
        const int shift = 8 * number.digits;  // 16 to 64
        low = (number.last_eight >> hidden_bits_of(number.digits)) | (end << (shift - 8) << 8);
        high = end >> (64 - shift);
    }
    tail = LineTail{in_line_order(low), in_line_order(high)};
}

// What turns the LineTail of a number of `digits` digits into that of the next number, where
// only its last digit goes up.
[[gnu::always_inline]] inline void last_digit_step(int digits, LineTail& step) {
    const int shift = 8 * (digits - 1);
    if constexpr (kTailShiftedAsLanes) {
        step = (shift < 64 ? LineTail{1, 0} : LineTail{0, 1}) << (shift % 64);
        return;
    }
    step = shift < 64 ? LineTail{in_line_order(std::uint64_t{1} << shift), 0}
                      : LineTail{0, in_line_order(std::uint64_t{1} << (shift - 64))};
}

// Stores the lines for `first` and the identifiers after it in `rest` (a ReadyIdentifiers or
// a PlanWalk) from `place` on, as many as its room holds, into the script's block, and into
// the echo's where `kEchoBlock` says the echo has a block of its own; moves `place` past them
// and returns the identifier taken for the next line, nullptr where `rest` ran out. The echo's
// lines end in `echo_end`, kCrLfEnd or kLfEnd.
template <bool kEchoBlock, class Source>
[[gnu::always_inline]] inline const char* add_lines(const char* first, Source& rest, const std::uint64_t& echo_end,
                                                    LinePlace& place) {
    Source source = rest;
    LineNumber number = place.number;
    char* script = place.script;
    char* echo = place.echo;
    std::size_t room = place.room;
    const std::uint64_t echo_word = echo_end;
    const std::size_t echo_end_length = echo_word == kCrLfEnd ? kCrLfEndLength : kLfEndLength;
    const char* identifier = first;
    while (identifier != nullptr && room > 0) {
        const std::size_t length = kNumberOffset + static_cast<std::size_t>(number.digits);
        if (number.digits > kTailDigits) {  // from 10^10 on, a line at a time
            LineHead head;
            head_of(identifier, head);
            store_head(script, head);
            store_number(script + kNumberOffset, number, kCrLfEnd);
            script += length + kCrLfEndLength;
            if constexpr (kEchoBlock) {
                store_head(echo, head);
                store_number(echo + kNumberOffset, number, echo_word);
                echo += length + echo_end_length;
            }
            --room;
            count_on(number);
            identifier = source.next();
            continue;
        }
        const auto last_digit = static_cast<std::size_t>(number.last_eight >> kLastDigitShift);
        const std::size_t longest_run = std::min(room, '9' + 1 - last_digit);
        LineTail script_tail;
        LineTail echo_tail;
        LineTail step;
        tail_of(number, kCrLfEnd, script_tail);
        tail_of(number, echo_word, echo_tail);
        last_digit_step(number.digits, step);
        std::size_t run = 0;
        do {
            LineHead head;
            head_of(identifier, head);
            store_head(script, head);
            std::memcpy(script + kNumberOffset, &script_tail, sizeof script_tail);
            script += length + kCrLfEndLength;
            script_tail += step;
            if constexpr (kEchoBlock) {
                store_head(echo, head);
                std::memcpy(echo + kNumberOffset, &echo_tail, sizeof echo_tail);
                echo += length + echo_end_length;
                echo_tail += step;
            }
            identifier = source.next();
        } while (++run != longest_run && identifier != nullptr);
        room -= run;
        number.last_eight += (run - 1) * kLastDigitOne;
        count_on(number);
    }
    rest = source;
    place = {number, script, echo, room};
    return identifier;
}

// The bytes of a script's whole lines, numbered from 1 on, within its first `size` bytes: where
// a failed write left a script of `size` bytes, its end inside a line, that is where it is cut
// back to. Each line's length follows from its number alone, so nothing needs reading back.
std::uint64_t whole_lines_within(std::uint64_t size);
