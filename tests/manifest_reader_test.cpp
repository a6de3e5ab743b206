#include "scan/manifest_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "forms_run.h"
#include "test_stream.h"

namespace {

// Every form of narrowing that this build and this processor have.
std::vector<Narrowing> available_narrowings() {
    std::vector<Narrowing> found;
    for (const Narrowing narrowing : kNarrowings) {
        if (narrowing_available(narrowing)) {
            found.push_back(narrowing);
        }
    }
    return found;
}

// Every one of the 65,536 code units, in order, narrows to itself where it is ASCII and to
// kBeyondAscii otherwise, in either byte order and with every form, whatever the block's
// size: each form's steps, its tail and the plain loop's meet at every offset.
TEST(ManifestReader, NarrowsEveryCodeUnitWithEveryForm) {
    FormsRun<Narrowing> narrowings(kNarrowings, "narrowing");
    std::string expected;
    for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
        expected += static_cast<char>(unit < 0x80 ? unit : kBeyondAscii);
    }
    for (const bool big_endian : {false, true}) {
        std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
        for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
            const char high = static_cast<char>(unit >> 8);
            const char low = static_cast<char>(unit & 0xFF);
            bytes += big_endian ? std::string{high, low} : std::string{low, high};
        }
        for (const Narrowing narrowing : available_narrowings()) {
            for (const std::size_t size : {std::size_t{1}, std::size_t{15}, std::size_t{33}, std::size_t{4099}}) {
                std::FILE* stream = stream_holding(bytes);
                ASSERT_NE(stream, nullptr);
                ManifestReader reader(stream, narrowing);
                narrowings.ran(narrowing);
                std::string text;
                std::vector<unsigned char> block(2 * size);
                for (bool ended = false; !ended;) {
                    const ManifestReader::Read got = reader.read(block.data(), size, block.size());
                    text.append(reinterpret_cast<const char*>(block.data()), got.length);
                    ended = got.ended;
                }
                std::fclose(stream);
                const auto parted = std::mismatch(text.begin(), text.end(), expected.begin(), expected.end());
                EXPECT_TRUE(text == expected)
                    << (big_endian ? "UTF-16BE" : "UTF-16LE") << ", form " << static_cast<int>(narrowing)
                    << ", blocks of " << size << ": " << text.size() << " characters, expected " << expected.size()
                    << "; the first that differs is unit " << (parted.first - text.begin());
            }
        }
    }
}

// A reader narrows with the widest form that this build and this processor have, as the
// scanner's UTF-16 tests and the program do: a form declared unavailable must not leave them
// to a narrower one unseen. Widest first: AVX2, then SSE2.
TEST(ManifestReader, WidestNarrowingOfThisBuild) {
    Narrowing widest = Narrowing::plain;
    for (const Narrowing narrowing : {Narrowing::avx2, Narrowing::sse2}) {
        if (must_run(narrowing)) {
            widest = narrowing;
            break;
        }
    }
    EXPECT_EQ(widest_narrowing(), widest) << name_of(widest);
}

}  // namespace
