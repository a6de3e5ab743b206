/*
 * Both functions work from a number's count of digits: one lays the digits out as words for the
 * line assembly to count on from, the other adds up line lengths run by run.
 */
#include "write/lines.h"

LineNumber number_text(std::uint64_t value) {
    LineNumber number{};
    int digits = 1;
    for (std::uint64_t rest = value; rest >= 10; rest /= 10) {
        ++digits;
    }
    number.digits = digits < kMinDigits ? kMinDigits : digits;
    number.above_eight = value / kTenToTheEight;
    char last[kWordSize + 1] = {};
    char leading[2 * kWordSize + 1] = {};
    std::uint64_t rest = value;
    for (int i = kLastDigits - 1; i >= 0; --i, rest /= 10) {
        last[i] = static_cast<char>('0' + rest % 10);
    }
    // `rest` now lacks the last eight digits: for 12345678901, `digits` is 11, so i goes from 2 to
    // 0 and `leading` becomes 123. Up to eight digits, nothing is written and both words stay
    // zero.
    for (int i = digits - kLastDigits - 1; i >= 0; --i, rest /= 10) {
        leading[i] = static_cast<char>('0' + rest % 10);
    }
    number.last_eight = word_of(last);
    number.leading[0] = word_of(leading);
    number.leading[1] = word_of(leading + kWordSize);
    return number;
}

std::uint64_t whole_lines_within(std::uint64_t size) {
    // Lines come in runs of one length: those whose numbers have the same count of digits.
    std::uint64_t whole = 0;
    std::uint64_t first = 1;
    for (int digits = 1; digits <= kMaxDigits; ++digits) {
        const std::uint64_t last = digits < kMaxDigits ? first * 10 - 1 : std::numeric_limits<std::int64_t>::max();
        const std::uint64_t length =
            kNumberOffset + static_cast<std::size_t>(std::max(digits, kMinDigits)) + kCrLfEndLength;
        // The subtraction cannot wrap, since `whole` grows only by lines that fit in what is left.
        const std::uint64_t lines = std::min((size - whole) / length, last - first + 1);
        whole += lines * length;
        // A run not filled means its next line would pass `size`.
        if (lines <= last - first) {
            break;
        }
        first = last + 1;
    }
    return whole;
}
