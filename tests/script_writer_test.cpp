#include "script_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "test_stream.h"

namespace {

const char kId[] = "a3f1c2d4-5b6e-4f70-8a9b-0c1d2e3f4a5b";
const char kOtherId[] = "ghijklmn-opqrstuvwxyzGHIJKL-MNOPQRST";

// The line for `number`, formatted the plain way.
std::string line_for(const char* identifier, std::int64_t number, const char* line_end) {
    char line[128];
    std::snprintf(line, sizeof line, "rename %s.txt %02lld.jpg%s", identifier,
                  static_cast<long long>(number), line_end);
    return line;
}

// Writes one line for each of `numbers`, in order, alternating two identifiers, and returns
// the script's bytes; the echo goes to `echo`.
std::string write_numbers(const std::vector<std::int64_t>& numbers, bool echo_each_line,
                          std::string& echo) {
    std::FILE* script = std::tmpfile();
    if (script == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    testing::internal::CaptureStdout();
    ScriptWriter writer(script, echo_each_line);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_TRUE(writer.emit_line(i % 2 == 0 ? kId : kOtherId, numbers[i]));
    }
    EXPECT_TRUE(writer.finish());
    echo = testing::internal::GetCapturedStdout();
    std::string bytes = contents_of(script);
    std::fclose(script);
    return bytes;
}

std::string expected_lines(const std::vector<std::int64_t>& numbers, const char* line_end) {
    std::string text;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        text += line_for(i % 2 == 0 ? kId : kOtherId, numbers[i], line_end);
    }
    return text;
}

std::vector<std::int64_t> one_to(std::int64_t count) {
    std::vector<std::int64_t> numbers;
    for (std::int64_t n = 1; n <= count; ++n) {
        numbers.push_back(n);
    }
    return numbers;
}

// The writer counts on from the previous number where it can and writes the number out
// afresh where it cannot: both ways must give the same digits, across every change of width.
TEST(ScriptWriter, NumbersHaveAtLeastTwoDigits) {
    const std::vector<std::vector<std::int64_t>> runs = {
        one_to(1001),
        {7, 8, 9, 10, 11},
        {98, 99, 100, 101},
        {9, 99, 999, 1000, 9999, 10000, 10001},
        {2147483647, 2147483648, 2147483649},
        {999999999999999998, 999999999999999999, 1000000000000000000},
        {INT64_MAX - 1, INT64_MAX},
        {5, 3, 4, 1},
    };
    for (const auto& numbers : runs) {
        std::string echo;
        const std::string script = write_numbers(numbers, false, echo);
        EXPECT_EQ(script, expected_lines(numbers, "\r\n")) << "from " << numbers.front();
        EXPECT_EQ(echo, expected_lines(numbers, "\n")) << "from " << numbers.front();
    }
}

TEST(ScriptWriter, ScriptHasCrLfAndEchoHasLineFeeds) {
    for (int count : {0, 1, 2, 1500, 5000}) {  // 5000 lines span several blocks
        for (bool echo_each_line : {false, true}) {
            std::string echo;
            EXPECT_EQ(write_numbers(one_to(count), echo_each_line, echo),
                      expected_lines(one_to(count), "\r\n")) << count << " lines";
            EXPECT_EQ(echo, expected_lines(one_to(count), "\n")) << count << " lines";
        }
    }
    std::string echo;
    EXPECT_EQ(write_numbers(one_to(2), false, echo),
              "rename a3f1c2d4-5b6e-4f70-8a9b-0c1d2e3f4a5b.txt 01.jpg\r\n"
              "rename ghijklmn-opqrstuvwxyzGHIJKL-MNOPQRST.txt 02.jpg\r\n");
}

TEST(ScriptWriter, FailedScriptWriteIsReported) {
    const char name[] = "script_writer_test.read-only";
    std::FILE* created = std::fopen(name, "wb");
    ASSERT_NE(created, nullptr);
    std::fclose(created);
    std::FILE* script = std::fopen(name, "rb");  // every write to it fails
    ASSERT_NE(script, nullptr);

    testing::internal::CaptureStdout();
    ScriptWriter writer(script, false);
    bool accepted = true;
    int lines = 0;
    while (accepted && lines < 100000) {
        ++lines;
        accepted = writer.emit_line(lines % 2 == 1 ? kId : kOtherId, lines);
    }
    const bool finished = writer.finish();
    const std::string echo = testing::internal::GetCapturedStdout();
    std::fclose(script);
    std::remove(name);

    EXPECT_FALSE(accepted) << "a full block must be refused";
    EXPECT_FALSE(finished);
    // The echo holds every line handed over before the failure, whole.
    EXPECT_EQ(echo, expected_lines(one_to(lines - 1), "\n"));
}

}  // namespace
