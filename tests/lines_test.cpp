#include "write/lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "expected_lines.h"
#include "scan/walk.h"

namespace {

// The lines that add_lines stores for `count` identifiers numbered from `first`, in the
// script's block and, where `kEchoBlock` holds, in an echo's block of its own with `echo_end`.
template <bool kEchoBlock>
void expect_lines(std::int64_t first, std::int64_t count, std::uint64_t echo_end, const char* echo_line_end) {
    std::vector<const char*> identifiers;
    for (std::int64_t i = 0; i < count; ++i) {
        identifiers.push_back(identifier_at(i));
    }
    const std::size_t size = static_cast<std::size_t>(count) * kLongestLine + kLineRoom;
    std::vector<char> script(size);
    std::vector<char> echo(size);
    ReadyIdentifiers rest{identifiers.data(), identifiers.data() + identifiers.size()};
    LinePlace place{number_text(static_cast<std::uint64_t>(first)), script.data(), echo.data(),
                    static_cast<std::size_t>(count)};
    EXPECT_EQ(add_lines<kEchoBlock>(rest.next(), rest, echo_end, place), nullptr) << "from " << first;
    EXPECT_EQ(place.room, 0U) << "from " << first;
    EXPECT_TRUE(same_bytes(std::string(script.data(), place.script), expected_lines(first, count, "\r\n")))
        << "script from " << first;
    const std::string echoed(echo.data(), place.echo);
    EXPECT_TRUE(same_bytes(echoed, kEchoBlock ? expected_lines(first, count, echo_line_end) : ""))
        << "echo from " << first;
}

// The line assembly on its own: the digits counted on in a register and written out afresh
// give the same text at every change of width, on either side of the eighth digit and up to
// the largest number, with an echo of either line end and with none.
TEST(LineAssembly, NumbersAcrossEveryChangeOfWidth) {
    std::vector<std::int64_t> firsts = {1, 2147483645, 199999998, INT64_MAX - 5};
    std::int64_t power = 10;
    for (int width = 2; width <= 18; ++width, power *= 10) {
        firsts.push_back(power - 3);
    }
    for (const std::int64_t first : firsts) {
        const std::int64_t count = first == 1 ? 1001 : 6;
        expect_lines<true>(first, count, kLfEnd, "\n");
        expect_lines<true>(first, count, kCrLfEnd, "\r\n");
        expect_lines<false>(first, count, kCrLfEnd, "\r\n");
    }
}

// After a failed write the script is cut back to its last whole line, however far into the
// next one the write got: at every size of a script of 1,100 lines, across the steps from two
// digits to three and four, the cut falls after the last CR LF within that size.
TEST(WholeLinesWithin, EndsAtTheLastLineEndWithinTheSize) {
    const std::string lines = expected_lines(1, 1100, "\r\n");
    for (std::size_t size = 0; size <= lines.size(); ++size) {
        const std::size_t line_end = lines.rfind("\r\n", size < 2 ? 0 : size - 2);
        const std::size_t whole = size < 2 || line_end == std::string::npos ? 0 : line_end + 2;
        ASSERT_EQ(whole_lines_within(size), whole) << "a script of " << size << " bytes";
    }
    // Far on, where the numbers have 10 and then 19 digits: the cut is a line end less than a
    // line before the size, and a line end stays where it is.
    for (const std::uint64_t size : {std::uint64_t{1} << 32, std::uint64_t{1} << 40, ~std::uint64_t{0}}) {
        const std::uint64_t whole = whole_lines_within(size);
        EXPECT_LE(whole, size);
        EXPECT_LT(size - whole, expected_lines(INT64_MAX, 1, "\r\n").size()) << size;
        EXPECT_EQ(whole_lines_within(whole), whole) << size;
        EXPECT_LT(whole_lines_within(whole - 1), whole - 1) << size;
    }
}

}  // namespace
