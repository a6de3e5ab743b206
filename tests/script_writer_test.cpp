#include "script_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "test_stream.h"

namespace {

const char kId[] = "a3f1c2d4-5b6e-4f70-8a9b-0c1d2e3f4a5b";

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

TEST(EmitLine, ScriptLinesEndWithCrLf) {
    std::FILE* script = std::tmpfile();
    ASSERT_NE(script, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(emit_line(script, kId, 7));
    EXPECT_TRUE(emit_line(script, "ghijklmn-opqrstuvwxyzGHIJKL-MNOPQRST", 8));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(contents_of(script),
              "rename a3f1c2d4-5b6e-4f70-8a9b-0c1d2e3f4a5b.txt 07.jpg\r\n"
              "rename ghijklmn-opqrstuvwxyzGHIJKL-MNOPQRST.txt 08.jpg\r\n");
    std::fclose(script);
}

}  // namespace
