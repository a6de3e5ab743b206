#include "write/script_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "expected_lines.h"
#include "scan/scanner.h"
#include "test_stream.h"

namespace {

struct Written {
    std::string script;
    std::string echo;
};

// What a writer leaves in the script and the echo for `count` lines numbered from `first`.
Written write_lines(std::int64_t first, std::int64_t count, LineEnd line_end, bool each_line, bool sse2) {
    std::FILE* script = std::tmpfile();
    std::FILE* echo = std::tmpfile();
    if (script == nullptr || echo == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    {
        ScriptWriter writer(script, {.stream = echo, .line_end = line_end, .each_line = each_line}, first, sse2);
        // Handed over in batches of every size from one up, which end at every place in a
        // run of numbers and in a block.
        std::vector<const char*> identifiers;
        for (std::int64_t i = 0; i < count; ++i) {
            identifiers.push_back(identifier_at(i));
        }
        for (std::size_t at = 0, size = 1; at < identifiers.size(); at += size, ++size) {
            IdentifierCursor batch =
                IdentifierCursor::of({identifiers.data() + at, std::min(size, identifiers.size() - at)});
            EXPECT_TRUE(writer.emit_lines(batch)) << "lines from " << at;
        }
        EXPECT_TRUE(writer.finish());
        writer.echo_lines_within(writer.bytes_accepted());
    }
    Written written{contents_of(script), contents_of(echo)};
    std::fclose(script);
    std::fclose(echo);
    return written;
}

// The writer counts on in the text of the number's last eight digits and writes the number
// out afresh only when they are all nines: both ways must give the same digits at every
// change of width, on either side of the eighth digit, and up to the largest number. Each
// form of the line assembly runs every case.
TEST(ScriptWriter, NumbersAcrossEveryChangeOfWidth) {
    struct Run {
        std::int64_t first;
        std::int64_t count;
    };
    std::vector<Run> runs = {
        {1, 1001},
        {2147483645, 6},  // past 2^31
        {199999998, 4},   // the digits before the last eight go up, and only those
        {INT64_MAX - 5, 6},
    };
    std::int64_t power = 10;
    for (int width = 2; width <= 18; ++width, power *= 10) {
        runs.push_back({power - 3, 6});  // from the widest number of one width to the next
    }
    for (const bool sse2 : {true, false}) {
        for (const Run& run : runs) {
            const Written written = write_lines(run.first, run.count, LineEnd::lf, false, sse2);
            EXPECT_TRUE(same_bytes(written.script, expected_lines(run.first, run.count, "\r\n")))
                << "script from " << run.first << ", sse2 " << sse2;
            EXPECT_TRUE(same_bytes(written.echo, expected_lines(run.first, run.count, "\n")))
                << "echo from " << run.first << ", sse2 " << sse2;
        }
    }
}

// The writer takes what a scanner hands out, the identifiers of a walk over a block's plan and
// those that the plain loop found, and its blocks fill at every place in a walk: the lines are
// those of the same identifiers handed over as a list. Every so many identifiers, one stands
// after a chain of touching quotes, which the walk leaves to the plain loop, or after a CR
// that matters, which hands its chunk to the plain loop. Short blocks end walks everywhere,
// and an echo that goes out each line has room for one line at a time.
TEST(ScriptWriter, TakesWhatAScannerHandsOut) {
    const std::int64_t count = 5000;  // more than four blocks hold
    std::string manifest;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::string id = identifier_at(i);
        manifest += i % 97 == 1   ? "\"ab\"\"" + id + "\","
                    : i % 89 == 2 ? "\"\r" + id + "\","
                                  : "{\"id\":\"" + id + "\"},";
    }
    for (const ScanKernel kernel : kScanKernels) {
        for (const std::size_t block_size : {IdentifierScanner::kMaxBlockSize, std::size_t{4096 + 7}}) {
            for (const bool each_line : {false, true}) {
                std::FILE* input = stream_holding(manifest);
                std::FILE* script = std::tmpfile();
                std::FILE* echo = std::tmpfile();
                ASSERT_NE(input, nullptr);
                ASSERT_NE(script, nullptr);
                ASSERT_NE(echo, nullptr);
                {
                    IdentifierScanner scanner(input, block_size, kernel);
                    ScriptWriter writer(script, {.stream = echo, .line_end = LineEnd::lf, .each_line = each_line});
                    IdentifierCursor identifiers;
                    while (scanner.next_identifiers(identifiers)) {
                        ASSERT_TRUE(writer.emit_lines(identifiers));
                    }
                    EXPECT_TRUE(writer.finish());
                    writer.echo_lines_within(writer.bytes_accepted());
                }
                const std::string what = std::string(name_of(kernel)) + ", block size " + std::to_string(block_size) +
                                         ", each line " + std::to_string(each_line);
                EXPECT_TRUE(same_bytes(contents_of(script), expected_lines(1, count, "\r\n"))) << what;
                EXPECT_TRUE(same_bytes(contents_of(echo), expected_lines(1, count, "\n"))) << what;
                std::fclose(input);
                std::fclose(script);
                std::fclose(echo);
            }
        }
    }
}

// The script ends its lines in CR LF whatever the echo's line end is, one line or several
// blocks of them, echoed at once or collected.
TEST(ScriptWriter, ScriptHasCrLfAndEchoItsOwnLineEnd) {
    for (const LineEnd line_end : {LineEnd::lf, LineEnd::crlf}) {
        for (const bool each_line : {false, true}) {
            for (const std::int64_t count : {0, 1, 2, 1500, 5000}) {  // 5000 lines fill 4 blocks
                const Written written = write_lines(1, count, line_end, each_line, cpu_has_sse2());
                const std::string echo_end = line_end_text(line_end);
                EXPECT_TRUE(same_bytes(written.script, expected_lines(1, count, "\r\n")))
                    << count << " lines, echo ending in " << spelled(echo_end);
                EXPECT_TRUE(same_bytes(written.echo, expected_lines(1, count, echo_end.c_str())))
                    << count << " lines, echo ending in " << spelled(echo_end);
            }
        }
    }
    EXPECT_EQ(write_lines(1, 2, LineEnd::lf, false, cpu_has_sse2()).script,
              "rename a3f1c2d4-5b6e-4f70-8a9b-0c1d2e3f4a5b.txt 01.jpg\r\n"
              "rename ghijklmn-opqrstuvwxyzGHIJKL-MNOPQRST.txt 02.jpg\r\n");
}

// Lines are stored in whole words that reach past the line's last byte, and the echo's
// block follows the script's. A block goes out whole and cuts the line that crosses its end,
// whose rest must start the next block. Lines of the widest numbers, and of short ones, meet
// the end of the first blocks at every offset: the lines of the width before shift them by
// one byte each.
TEST(ScriptWriter, LinesNearTheEndOfABlock) {
    for (const std::int64_t first_wide : {std::int64_t{1000}, std::int64_t{1000000000000000000}}) {
        const std::int64_t line_length = static_cast<std::int64_t>(expected_lines(first_wide, 1, "\r\n").size());
        const auto lines_per_block = static_cast<std::int64_t>(ScriptWriter::kBlockSize) / line_length;
        for (std::int64_t shorter = 0; shorter < line_length; ++shorter) {
            for (const LineEnd line_end : {LineEnd::lf, LineEnd::crlf}) {
                const std::int64_t first = first_wide - shorter;
                const std::int64_t count = shorter + 2 * lines_per_block;
                const Written written = write_lines(first, count, line_end, false, cpu_has_sse2());
                ASSERT_TRUE(same_bytes(written.script, expected_lines(first, count, "\r\n")))
                    << "script from " << first;
                ASSERT_TRUE(same_bytes(written.echo, expected_lines(first, count, line_end_text(line_end))))
                    << "echo from " << first << " ending in " << spelled(line_end_text(line_end));
            }
        }
    }
}

// Where a person watches, each line reaches the echo's file as soon as it is added, though
// the stream would hold it in its buffer; elsewhere the writer collects the lines into its
// block, though the stream would pass each on at once. Either line end: a CR LF echo that is
// not watched is the script's own block.
TEST(ScriptWriter, EchoGoesOutEachLineOnlyWhereWatched) {
    const char name[] = "script_writer_test.echo";
    for (const LineEnd line_end : {LineEnd::lf, LineEnd::crlf}) {
        for (const bool each_line : {true, false}) {
            std::FILE* script = std::tmpfile();
            std::FILE* echo = std::fopen(name, "wb");
            ASSERT_NE(script, nullptr);
            ASSERT_NE(echo, nullptr);
            std::setvbuf(echo, nullptr, each_line ? _IOFBF : _IONBF, 1 << 16);
            {
                ScriptWriter writer(script, {.stream = echo, .line_end = line_end, .each_line = each_line});
                for (std::int64_t lines = 1; lines <= 3; ++lines) {
                    const char* const identifier = identifier_at(lines - 1);
                    IdentifierCursor one = IdentifierCursor::of({&identifier, 1});
                    ASSERT_TRUE(writer.emit_lines(one));
                    std::FILE* reader = std::fopen(name, "rb");
                    ASSERT_NE(reader, nullptr);
                    EXPECT_TRUE(same_bytes(contents_of(reader),
                                           each_line ? expected_lines(1, lines, line_end_text(line_end)) : ""))
                        << lines << " lines, each line " << each_line << ", ending in "
                        << spelled(line_end_text(line_end));
                    std::fclose(reader);
                }
                EXPECT_TRUE(writer.finish());
            }
            std::fclose(echo);
            std::fclose(script);
        }
    }
    std::remove(name);
}

// A stream on which every write fails: `name`, made empty, opened for reading alone.
std::FILE* refusing_script(const char* name) {
    std::FILE* created = std::fopen(name, "wb");
    if (created == nullptr || std::fclose(created) != 0) {
        return nullptr;
    }
    return std::fopen(name, "rb");
}

// A script stream on which every write fails: the first block that is due refuses its line
// and every line after it, and none of them is echoed, since none reached the script, whether
// the echo has a block of its own (LF) or is the script's block (CR LF).
TEST(ScriptWriter, FailedScriptWriteRefusesEveryLaterLine) {
    const char name[] = "script_writer_test.read-only";
    for (const LineEnd line_end : {LineEnd::lf, LineEnd::crlf}) {
        std::FILE* script = refusing_script(name);
        std::FILE* echo = std::tmpfile();
        ASSERT_NE(script, nullptr);
        ASSERT_NE(echo, nullptr);

        std::int64_t accepted = 0;
        bool refused_later = true;
        bool finished = true;
        std::uint64_t bytes_accepted = 1;
        {
            ScriptWriter writer(script, {.stream = echo, .line_end = line_end, .each_line = false});
            const auto emit_line = [&writer](std::int64_t index) {
                const char* const identifier = identifier_at(index);
                IdentifierCursor one = IdentifierCursor::of({&identifier, 1});
                return writer.emit_lines(one);
            };
            while (accepted < 100000 && emit_line(accepted)) {
                ++accepted;
            }
            for (int later = 0; later < 3000; ++later) {  // more than a block's worth
                refused_later = !emit_line(accepted) && refused_later;
            }
            finished = writer.finish();
            bytes_accepted = writer.bytes_accepted();
            writer.echo_lines_within(bytes_accepted);
        }
        const std::string echoed = contents_of(echo);
        std::fclose(echo);
        std::fclose(script);
        std::remove(name);

        const std::string what = "echo ending in " + spelled(line_end_text(line_end));
        EXPECT_LT(accepted, 100000) << "a full block must be refused, " << what;
        EXPECT_TRUE(refused_later) << "a line after the failed write was accepted, " << what;
        EXPECT_FALSE(finished) << what;
        EXPECT_EQ(bytes_accepted, 0U) << what;
        EXPECT_TRUE(same_bytes(echoed, "")) << what;
    }
}

// Makes every write of `stream`, open on the file `name`, fail from its next flush on, as a disk
// that fills there does: the stream's descriptor is replaced with one on the same file for
// reading alone, while the bytes in its buffer wait. False where that could not be done.
bool refuse_the_next_flush(std::FILE* stream, const char* name) {
#ifdef _WIN32
    const int reading = _open(name, _O_RDONLY | _O_BINARY);
    const bool replaced = reading >= 0 && _dup2(reading, _fileno(stream)) == 0;
    return reading >= 0 && _close(reading) == 0 && replaced;
#else
    const int reading = open(name, O_RDONLY);
    const bool replaced = reading >= 0 && dup2(reading, fileno(stream)) == fileno(stream);
    return reading >= 0 && close(reading) == 0 && replaced;
#endif
}

// The script's last lines, a block's tail, go into the C library's buffer, which only a flush
// passes on: finish() must flush the stream and say so where that fails, for the close need not.
// Windows' close of a stream says it succeeded even where the flush that it made failed.
TEST(ScriptWriter, FinishTellsAFailureOfTheLastFlush) {
    const char name[] = "script_writer_test.last-flush";
    for (const LineEnd line_end : {LineEnd::lf, LineEnd::crlf}) {
        std::FILE* script = std::fopen(name, "wb");
        std::FILE* echo = std::tmpfile();
        ASSERT_NE(script, nullptr);
        ASSERT_NE(echo, nullptr);
        // A buffer that holds every line below, whatever the C library's own would be.
        ASSERT_EQ(std::setvbuf(script, nullptr, _IOFBF, 4096), 0);
        bool finished = true;
        {
            ScriptWriter writer(script, {.stream = echo, .line_end = line_end, .each_line = false});
            for (std::int64_t index = 0; index < 3; ++index) {
                const char* const identifier = identifier_at(index);
                IdentifierCursor one = IdentifierCursor::of({&identifier, 1});
                ASSERT_TRUE(writer.emit_lines(one));
            }
            ASSERT_TRUE(refuse_the_next_flush(script, name));
            finished = writer.finish();
        }
        std::fclose(echo);
        std::fclose(script);
        std::remove(name);
        EXPECT_FALSE(finished) << "a failed last flush, echo ending in " << spelled(line_end_text(line_end));
    }
}

// After a failed write the echo shows the whole lines within what the script holds after its
// cut, however far into the next line the write got: a block whose write failed, echoed at
// every size around its first lines' ends and its own end, with each line end, collected or
// each line at once.
TEST(ScriptWriter, EchoAfterAFailureShowsTheWholeLinesWithin) {
    const char name[] = "script_writer_test.refusing";
    const std::string lines = expected_lines(1, 5000, "\r\n");
    std::vector<std::uint64_t> sizes;
    for (std::uint64_t size = 0; size <= 200; ++size) {
        sizes.push_back(size);
    }
    for (std::uint64_t size = ScriptWriter::kBlockSize - 130; size <= ScriptWriter::kBlockSize + 130; ++size) {
        sizes.push_back(size);
    }
    for (const LineEnd line_end : {LineEnd::lf, LineEnd::crlf}) {
        for (const bool each_line : {false, true}) {
            for (const std::uint64_t size : sizes) {
                std::FILE* script = refusing_script(name);
                std::FILE* echo = std::tmpfile();
                ASSERT_NE(script, nullptr);
                ASSERT_NE(echo, nullptr);
                {
                    ScriptWriter writer(script, {.stream = echo, .line_end = line_end, .each_line = each_line});
                    for (std::int64_t index = 0; index < 5000; ++index) {
                        const char* const identifier = identifier_at(index);
                        IdentifierCursor one = IdentifierCursor::of({&identifier, 1});
                        if (!writer.emit_lines(one)) {
                            break;
                        }
                    }
                    writer.finish();
                    writer.echo_lines_within(size);
                }
                const std::string echoed = contents_of(echo);
                std::fclose(echo);
                std::fclose(script);
                // The lines that the failed write held: the first where each goes out at once,
                // otherwise the first block's and the line that crosses its end.
                const std::size_t tried = lines.find("\r\n", each_line ? 0 : ScriptWriter::kBlockSize - 2) + 2;
                const std::size_t held = std::min<std::size_t>(size, tried);
                const std::size_t last_end = held < 2 ? std::string::npos : lines.rfind("\r\n", held - 2);
                const std::int64_t count =
                    last_end == std::string::npos ? 0 : std::count(lines.data(), lines.data() + last_end + 2, '\n');
                EXPECT_TRUE(same_bytes(echoed, expected_lines(1, count, line_end_text(line_end))))
                    << "a script that holds " << size << " bytes, echo ending in " << spelled(line_end_text(line_end))
                    << ", each line " << each_line;
            }
        }
    }
    std::remove(name);
}

}  // namespace
