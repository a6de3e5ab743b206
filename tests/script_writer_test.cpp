#include "script_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "test_stream.h"

namespace {

const char kId[] = "a3f1c2d4-5b6e-4f70-8a9b-0c1d2e3f4a5b";
const char kOtherId[] = "ghijklmn-opqrstuvwxyzGHIJKL-MNOPQRST";

TEST(FormatLine, NumbersHaveAtLeastTwoDigits) {
    const struct {
        std::int64_t number;
        const char* name;
    } cases[] = {
        {1, "01.jpg"},
        {9, "09.jpg"},
        {10, "10.jpg"},
        {99, "99.jpg"},
        {100, "100.jpg"},
        {2147483648LL, "2147483648.jpg"},
        {INT64_MAX, "9223372036854775807.jpg"},
    };
    for (const auto& c : cases) {
        char line[kMaxLineLength];
        const std::size_t length = format_line(line, kId, c.number);
        EXPECT_EQ(std::string(line, length), std::string("rename ") + kId + ".txt " + c.name)
            << c.number;
    }
}

// Writes `count` lines, alternating two identifiers, and returns the script's bytes; the
// echo goes to `echo`.
std::string write_lines(int count, bool echo_each_line, std::string& echo) {
    std::FILE* script = std::tmpfile();
    if (script == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    testing::internal::CaptureStdout();
    ScriptWriter writer(script, echo_each_line);
    for (int n = 1; n <= count; ++n) {
        EXPECT_TRUE(writer.emit_line(n % 2 == 1 ? kId : kOtherId, n));
    }
    EXPECT_TRUE(writer.finish());
    echo = testing::internal::GetCapturedStdout();
    std::string bytes = contents_of(script);
    std::fclose(script);
    return bytes;
}

std::string expected_lines(int count, const char* line_end) {
    std::string text;
    for (int n = 1; n <= count; ++n) {
        char line[kMaxLineLength];
        text.append(line, format_line(line, n % 2 == 1 ? kId : kOtherId, n));
        text += line_end;
    }
    return text;
}

TEST(ScriptWriter, ScriptHasCrLfAndEchoHasLineFeeds) {
    for (int count : {0, 1, 2, 1500, 5000}) {  // 5000 lines span several blocks
        for (bool echo_each_line : {false, true}) {
            std::string echo;
            EXPECT_EQ(write_lines(count, echo_each_line, echo), expected_lines(count, "\r\n"))
                << count << " lines";
            EXPECT_EQ(echo, expected_lines(count, "\n")) << count << " lines";
        }
    }
    std::string echo;
    EXPECT_EQ(write_lines(2, false, echo),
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
    EXPECT_EQ(echo, expected_lines(lines - 1, "\n"));
}

}  // namespace
