#include "scan/scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "forms_run.h"
#include "platform/cpu_features.h"
#include "test_stream.h"

namespace {

using Ids = std::vector<std::string>;

const std::string A = "a3f1c2d4-5b6e-4f70-8a9b-0c1d2e3f4a5b";
const std::string B = "0d9e8f7a-6b5c-4d3e-2f1a-0b9c8d7e6f5a";
const std::string UPPER = "A3F1C2D4-5B6E-4F70-8A9B-0C1D2E3F4A5B";
const std::string BEYOND_HEX = "ghijklmn-opqrstuvwxyzGHIJKL-MNOPQRST";
const std::string HYPHENS(36, '-');
const std::string NO_NINTH_HYPHEN = "a3f1c2d4x5b6e-4f70-8a9b-0c1d2e3f4a5b";

std::string q(const std::string& text) { return "\"" + text + "\""; }

struct Case {
    const char* name;
    std::string manifest;
    Ids expected;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"quoted identifier", q(A), {A}},
        {"empty manifest", "", {}},
        {"no quote at all", A + " " + B, {}},
        {"35 characters", q(A.substr(0, 35)), {}},
        {"ninth character not a hyphen", q(NO_NINTH_HYPHEN), {}},
        {"upper case kept", q(UPPER), {UPPER}},
        {"letters beyond hex, hyphens anywhere", q(BEYOND_HEX), {BEYOND_HEX}},
        {"36 hyphens", q(HYPHENS), {HYPHENS}},
        {"identifier then .jpg", "{\"file\":" + q(A + ".jpg") + ",\"id\":" + q(B) + "}", {A, B}},
        {"40 characters give the first 36", q(A + "wxyz"), {A}},
        {"no closing quote at the end", "x\"" + A, {A}},
        {"after a folder name", q("pages/" + A), {}},
        {"empty string", "\"\"", {}},
        {"closing quote is consumed", "\"abcdefgh\"" + A + "\"", {}},
        {"quote after a consumed quote opens", "\"abcdefgh\"\"" + A + "\"", {A}},
        {"quote after a dropped character opens", "\"abcdefgh:\"" + A + "\"", {A}},
        {"37th character is consumed", q(A) + A + "\"", {A}},
        {"36 characters close at the quote", q(B) + A + "\"", {B}},
        {"37 characters leave the quote", "\"" + B + "z\"" + A + "\"", {B, A}},
        {"bad ninth character right before", "\"abcdefghijk\"" + A + "\"", {A}},
        {"ninth hyphen right before", "\"abcdefgh-jk\"" + A + "\"", {}},
        {"two touching quotes", "\"\"" + q(A), {A}},
        {"three touching quotes", "\"\"\"" + q(A), {}},
        {"four touching quotes", "\"\"\"\"" + q(A), {A}},
        {"five touching quotes", "\"\"\"\"\"" + q(A), {}},
        {"chain through short strings", "\"ab\"\"" + A + "\"", {A}},
        {"chain through a used-up quote", "\"ab\"" + A + "\"", {}},
        {"a used-up quote, then an identifier", "\"ab\"" + A + "\"" + B + "\"", {B}},
        {"chain of short runs", ":\"a\"b\"" + A + "\"", {A}},
        {"chain, then another identifier", ":\"a\"b\"" + A + "\" " + q(B), {A, B}},
        {"escaped quote is a quote", "\"title \\\"" + A + "\\\"\"", {A}},
        {"0xFF closes a candidate", q(A.substr(0, 10) + "\xff" + A.substr(10)), {}},
        {"NUL closes a candidate", q(A.substr(0, 10) + std::string(1, '\0') + A.substr(10)), {}},
        {"0xFF and NUL do not end the input", "\"\xff\",\"" + std::string(1, '\0') + "\"," + q(A), {A}},
        {"duplicates kept", q(A) + "," + q(B) + "," + q(A), {A, B, A}},
        {"JSONP wrapper", "cb({\"pages\":[{\"id\":" + q(A) + ",\"n\":1},{\"id\":" + q(B) + "}]});", {A, B}},
        {"UTF-8 letter closes", q("\xc3\xa9" + A), {}},
        {"CR inside a candidate is dropped", q(A.substr(0, 20) + "\r" + A.substr(20)), {A}},
        {"many CRs, one at index 8", q(A.substr(0, 8) + "\r\r" + A.substr(8) + "\r"), {A}},
        {"CR before the last character, then a line feed", "\"" + A.substr(0, 35) + "\r" + A.substr(35) + "\n", {A}},
        {"CR LF inside a candidate closes it", q(A.substr(0, 20) + "\r\n" + A.substr(20)), {}},
        {"CR before the 37th character", "\"" + A + "\r\"" + B + "\"", {A}},
        {"CR before a quote closes at it", "\"abc\r\"" + A + "\"", {}},
        {"CR LF before a quote", "\"abc\r\n\"" + A + "\"", {A}},
        {"CR CR before a quote", "\"abc\r\r\"" + A + "\"", {}},
        {"a hundred CRs inside a short string", "\"a" + std::string(100, '\r') + "b\"" + A + "\"", {}},
        {"CR LF manifest", "{\r\n\"id\": " + q(A) + ",\r\n\"id\": " + q(B) + "\r\n}\r\n", {A, B}},
        {"Ctrl-Z hides the rest", q(A) + "\x1a" + q(B), {A}},
        {"Ctrl-Z after 36 characters ends it", "\"" + A + "\x1a" + "\"" + B, {A}},
        {"Ctrl-Z inside a candidate", q(A.substr(0, 20) + "\x1a" + A.substr(20)), {}},
        {"Ctrl-Z right after a quote", "\"\x1a" + q(A), {}},
        {"Ctrl-Z in a stretch without quotes",
         q(A) + std::string(200, 'x') + "\x1a" + std::string(200, 'x') + q(B),
         {A}},
    };
    return table;
}

// What a scanner finds in `manifest`, its caller taking at most `most` identifiers of each
// hand-out: the next call goes on after the last one taken. `run` notes the kernel that scanned.
Ids scan(const std::string& manifest, std::size_t block_size, ScanKernel kernel, FormsRun<ScanKernel>& run,
         std::size_t most = SIZE_MAX) {
    std::FILE* stream = stream_holding(manifest);
    if (stream == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    IdentifierScanner scanner(stream, block_size, kernel);
    run.ran(scanner.kernel());
    Ids found;
    IdentifierCursor identifiers;
    while (scanner.next_identifiers(identifiers)) {
        const char* identifier = identifiers.next();
        EXPECT_NE(identifier, nullptr) << "identifiers handed out without one";
        for (std::size_t taken = 1; identifier != nullptr; identifier = taken++ < most ? identifiers.next() : nullptr) {
            found.emplace_back(identifier, kIdentifierLength);
        }
    }
    EXPECT_FALSE(scanner.next_identifiers(identifiers)) << "the end of input is yielded again";
    EXPECT_EQ(identifiers.next(), nullptr) << "an ended scan hands out an empty cursor";
    std::fclose(stream);
    return found;
}

// Short blocks put a block's end at every offset, which the plain loop alone crosses.
TEST(IdentifierScanner, TableAtEveryBlockBoundaryWithEveryKernel) {
    FormsRun<ScanKernel> kernels(kScanKernels, "kernel");
    for (ScanKernel kernel : kScanKernels) {
        for (const Case& c : cases()) {
            EXPECT_EQ(scan(c.manifest, IdentifierScanner::kMaxBlockSize, kernel, kernels), c.expected)
                << c.name << ", " << name_of(kernel);
            for (std::size_t block = 1; block <= c.manifest.size() + 1; ++block) {
                EXPECT_EQ(scan(c.manifest, block, kernel, kernels), c.expected)
                    << c.name << ", block size " << block << ", " << name_of(kernel);
            }
        }
    }
}

// At the default block size the fast kernels judge what they can themselves. Padding of every
// length before a case puts each of its quotes at every place in a 64-byte chunk; the spaces
// after it keep it off the block's end, which a fast kernel leaves to the plain loop, and
// change nothing, since a space closes a candidate as the end of input does. A long
// quote-free stretch before it is skipped whole, and a block of short strings before it
// leaves masks behind that no chunk of the case may use without building its own; the block
// after it is planned without a survey, and must find a Ctrl-Z itself, also after a stretch
// without quotes. A block of CR LF lines before it is planned as if no CR mattered, which a
// case with a CR that matters must not be; after a block of CRs that matter the case's block
// is planned with them judged, and without a survey. A short string before a quote-free
// stretch of every length up to 200 bytes puts a quote after a chunk that holds one at
// every place of every chunk that follows, and a quote-free stretch up to about 16 KiB puts
// the case at either side of the edge between two words of the survey.
TEST(IdentifierScanner, TableAtEveryChunkOffsetWithEveryKernel) {
    FormsRun<ScanKernel> kernels(kScanKernels, "kernel");
    const std::string after(200, ' ');
    std::string strings;
    while (strings.size() + 5 <= IdentifierScanner::kMaxBlockSize) {
        strings += "\"ab\",";
    }
    strings.resize(IdentifierScanner::kMaxBlockSize, ' ');
    std::string crlf_lines;
    while (crlf_lines.size() + 7 <= IdentifierScanner::kMaxBlockSize) {
        crlf_lines += "\"ab\",\r\n";
    }
    crlf_lines.resize(IdentifierScanner::kMaxBlockSize, ' ');
    std::string crs_that_matter;
    while (crs_that_matter.size() + 6 <= IdentifierScanner::kMaxBlockSize) {
        crs_that_matter += "\"a\rb\",";
    }
    crs_that_matter.resize(IdentifierScanner::kMaxBlockSize, ' ');
    std::vector<std::pair<std::string, std::string>> befores;
    for (std::size_t padding = 0; padding < 128; ++padding) {
        befores.emplace_back(std::to_string(padding) + " spaces", std::string(padding, ' '));
    }
    befores.emplace_back("5000 quote-free bytes", std::string(5000, 'x') + " ");
    for (std::size_t gap = 0; gap <= 200; ++gap) {
        befores.emplace_back("a short string and " + std::to_string(gap) + " spaces", "\"ab\"" + std::string(gap, ' '));
    }
    constexpr std::size_t kSurveyWord = 64 * kGroupSize;
    for (std::size_t at : {kSurveyWord - 1, kSurveyWord, kSurveyWord + 10, kSurveyWord + kGroupSize - 1,
                           kSurveyWord + kGroupSize, 2 * kSurveyWord + 10}) {
        befores.emplace_back("a quote and spaces up to " + std::to_string(at), "\"" + std::string(at - 1, ' '));
    }
    for (std::size_t padding : {0, 1, 29, 30, 63}) {
        befores.emplace_back("a block of strings and " + std::to_string(padding) + " spaces",
                             strings + std::string(padding, ' '));
        befores.emplace_back("a block of CR LF lines and " + std::to_string(padding) + " spaces",
                             crlf_lines + std::string(padding, ' '));
        befores.emplace_back("a block of CRs that matter and " + std::to_string(padding) + " spaces",
                             crs_that_matter + std::string(padding, ' '));
        befores.emplace_back("a block of strings and " + std::to_string(padding) + " spaces after 5000 others",
                             strings + std::string(5000, 'x') + std::string(padding, ' '));
    }
    for (ScanKernel kernel : kScanKernels) {
        for (const Case& c : cases()) {
            for (const auto& [name, before] : befores) {
                EXPECT_EQ(scan(before + c.manifest + after, IdentifierScanner::kMaxBlockSize, kernel, kernels),
                          c.expected)
                    << c.name << ", behind " << name << ", " << name_of(kernel);
            }
        }
    }
}

// Where a block ends, a candidate may go on in the next one, and the fast kernels must leave
// it to the plain loop; so must they a CR in a block's last byte, whose next byte they
// cannot see. Each case is put across a block's end at every offset, with a block that ends
// a chunk and one that ends 37 bytes into a chunk, right after a start's closing byte.
TEST(IdentifierScanner, TableAcrossABlockEndWithEveryKernel) {
    FormsRun<ScanKernel> kernels(kScanKernels, "kernel");
    const std::string after(200, ' ');
    for (std::size_t block : {std::size_t{4096}, std::size_t{4096 + 37}}) {
        for (ScanKernel kernel : kScanKernels) {
            for (const Case& c : cases()) {
                for (std::size_t offset = 0; offset < 128; ++offset) {
                    const std::string before(block - 64 + offset, ' ');
                    EXPECT_EQ(scan(before + c.manifest + after, block, kernel, kernels), c.expected)
                        << c.name << ", " << offset << " bytes after 64 before the end of a block of " << block << ", "
                        << name_of(kernel);
                }
            }
        }
    }
}

// The UTF-8 form of `text`, surrogate pairs joined into the characters they stand for.
std::string utf8_of(const std::u16string& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else if (c < 0x800) {
            bytes += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
        } else if (c < 0x10000) {
            bytes += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                      static_cast<char>(0x80 | (c & 0x3F))};
        } else {
            bytes += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
                      static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
        }
    }
    return bytes;
}

// The two byte orders of UTF-16, by their names in messages.
enum class ByteOrder { little_endian, big_endian };
const char* name_of(ByteOrder order) { return order == ByteOrder::big_endian ? "UTF-16BE" : "UTF-16LE"; }
constexpr ByteOrder kByteOrders[] = {ByteOrder::little_endian, ByteOrder::big_endian};

// The code units of `text` in `order`, without a mark.
std::string units_of(const std::u16string& text, ByteOrder order) {
    std::string bytes;
    for (const char16_t unit : text) {
        const auto high = static_cast<char>(unit >> 8);
        const auto low = static_cast<char>(unit & 0xFF);
        bytes += order == ByteOrder::big_endian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// `text` as Notepad and PowerShell save it: the byte order mark, then its code units.
std::string utf16_of(const std::u16string& text, ByteOrder order) {
    return units_of(u"\uFEFF", order) + units_of(text, order);
}

std::u16string u16(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }
std::u16string q16(const std::u16string& text) { return u"\"" + text + u"\""; }

struct TextCase {
    const char* name;
    std::u16string text;
    Ids expected;
};

// Texts whose UTF-16 forms must give what their UTF-8 forms give. The units whose low byte is
// a quote, a letter, a CR or a Ctrl-Z, and whose high byte is one of those too, stand where
// taking either byte for that character would find another identifier or miss one.
const std::vector<TextCase>& text_cases() {
    const std::u16string a = u16(A);
    const std::u16string b = u16(B);
    static const std::vector<TextCase> table = {
        {"quoted identifier", q16(a), {A}},
        {"empty text", u"", {}},
        {"U+2022 is no quote", u"\u2022" + a + u"\"", {}},
        {"U+0141 is no letter", q16(a.substr(0, 10) + u"\u0141" + a.substr(11)), {}},
        {"U+0D0A is no CR", q16(a.substr(0, 20) + u"\u0D0A" + a.substr(20)), {}},
        {"U+010D is no CR", q16(a.substr(0, 20) + u"\u010D" + a.substr(20)), {}},
        {"U+1A22 is neither Ctrl-Z nor quote", q16(a) + u"\u1A22" + q16(b), {A, B}},
        {"U+011A is no Ctrl-Z", q16(a) + u"\u011A" + q16(b), {A, B}},
        {"U+2D41 is no hyphen", q16(a.substr(0, 8) + u"\u2D41" + a.substr(9)), {}},
        {"a unit beyond ASCII closes a candidate", q16(a.substr(0, 10) + u"\u00E9" + a.substr(10)), {}},
        {"a unit beyond ASCII ends an identifier", u"\"" + a + u"\u00E9\"" + b + u"\"", {A, B}},
        {"U+0000 closes a candidate", q16(a.substr(0, 10) + std::u16string(1, u'\0') + a.substr(10)), {}},
        {"CR LF lines", u"{\r\n\"id\": " + q16(a) + u",\r\n\"id\": " + q16(b) + u"\r\n}\r\n", {A, B}},
        {"CR inside a candidate is dropped", q16(a.substr(0, 20) + u"\r" + a.substr(20)), {A}},
        {"Ctrl-Z hides the rest", q16(a) + u"\u001A" + q16(b), {A}},
        {"Ctrl-Z inside a candidate", q16(a.substr(0, 20) + u"\u001A" + a.substr(20)), {}},
        {"surrogate pair closes a candidate", q16(a.substr(0, 20) + u"\U0001F600" + a.substr(20)), {}},
        {"surrogate halves of low byte quote are no quotes", u"\U00018822" + a + u"\"", {}},
        {"surrogate pair ends an identifier", u"\"" + a + u"\U0001F600\"" + b + u"\"", {A, B}},
        {"surrogate pair in a string before", u"\"\U0001F600\"," + q16(a), {A}},
        {"a mark inside is no character", q16(a) + u"\uFEFF" + q16(b), {A, B}},
        {"JSONP wrapper", u"cb({\"pages\":[{\"id\":" + q16(a) + u",\"t\":\"\u0141\u00F3d\u017A\"}]});", {A}},
    };
    return table;
}

// Every kernel at every block size, counted in characters, finds in the UTF-16 form of each
// text, in both orders, what its UTF-8 form gives: the rules see the same characters.
TEST(IdentifierScanner, Utf16TableAtEveryBlockBoundaryWithEveryKernel) {
    FormsRun<ScanKernel> kernels(kScanKernels, "kernel");
    for (ScanKernel kernel : kScanKernels) {
        for (const TextCase& c : text_cases()) {
            const std::string utf8 = utf8_of(c.text);
            EXPECT_EQ(scan(utf8, IdentifierScanner::kMaxBlockSize, kernel, kernels), c.expected) << c.name << ", UTF-8";
            for (ByteOrder order : kByteOrders) {
                const std::string manifest = utf16_of(c.text, order);
                EXPECT_EQ(scan(manifest, IdentifierScanner::kMaxBlockSize, kernel, kernels), c.expected)
                    << c.name << ", " << name_of(order) << ", " << name_of(kernel);
                for (std::size_t block = 1; block <= c.text.size() + 1; ++block) {
                    EXPECT_EQ(scan(manifest, block, kernel, kernels), c.expected)
                        << c.name << ", " << name_of(order) << ", block size " << block << ", " << name_of(kernel);
                }
            }
        }
    }
}

// Manifests that only the bytes tell apart: what follows a mark, and the bytes that start
// like one or carry the text in another form.
TEST(IdentifierScanner, ByteOrderMarksWithEveryKernel) {
    FormsRun<ScanKernel> kernels(kScanKernels, "kernel");
    const std::string a_utf16le = units_of(q16(u16(A)), ByteOrder::little_endian);
    const std::string a_utf16be = units_of(q16(u16(A)), ByteOrder::big_endian);
    const std::string a_short_by_one = units_of(u"\"" + u16(A.substr(0, 35)), ByteOrder::little_endian);
    const std::vector<Case> table = {
        {"UTF-16LE mark alone", "\xff\xfe", {}},
        {"UTF-16BE mark alone", "\xfe\xff", {}},
        {"UTF-16LE, a lone last byte is no character", "\xff\xfe" + a_short_by_one + A.substr(35), {}},
        {"UTF-16BE, a lone last byte is no character",
         "\xfe\xff" + units_of(u"\"" + u16(A.substr(0, 35)), ByteOrder::big_endian) + A.substr(35),
         {}},
        {"UTF-16LE, a lone last quote is no character", "\xff\xfe" + a_utf16le + "\"", {A}},
        {"UTF-16LE without a mark stays bytes", a_utf16le, {}},
        {"UTF-16BE without a mark stays bytes", a_utf16be, {}},
        {"a mark after the first byte stays bytes", " \xff\xfe" + q(A), {A}},
        {"a mark before 8-bit text reads it as UTF-16", "\xff\xfe" + q(A) + q(A), {}},
        {"UTF-8 mark", "\xef\xbb\xbf" + q(A), {A}},
        {"FF FF stays bytes", "\xff\xff" + q(A), {A}},
        {"FE FE stays bytes", "\xfe\xfe" + q(A), {A}},
        {"FF then a quote", "\xff" + q(A), {A}},
        {"FE then a quote", "\xfe" + q(A), {A}},
        {"FF alone", "\xff", {}},
        {"a quote alone", "\"", {}},
    };
    for (ScanKernel kernel : kScanKernels) {
        for (const Case& c : table) {
            for (std::size_t block = 1; block <= c.manifest.size() + 1; ++block) {
                EXPECT_EQ(scan(c.manifest, block, kernel, kernels), c.expected)
                    << c.name << ", block size " << block << ", " << name_of(kernel);
            }
            EXPECT_EQ(scan(c.manifest, IdentifierScanner::kMaxBlockSize, kernel, kernels), c.expected)
                << c.name << ", " << name_of(kernel);
        }
    }
}

// Each UTF-16 text across a block's end at every offset, as TableAcrossABlockEndWithEveryKernel
// puts the byte cases: the narrowed block is what the kernels plan.
TEST(IdentifierScanner, Utf16TableAcrossABlockEndWithEveryKernel) {
    FormsRun<ScanKernel> kernels(kScanKernels, "kernel");
    const std::u16string after(200, u' ');
    for (std::size_t block : {std::size_t{4096}, std::size_t{4096 + 37}}) {
        for (ScanKernel kernel : kScanKernels) {
            for (const TextCase& c : text_cases()) {
                for (std::size_t offset = 0; offset < 128; ++offset) {
                    const std::u16string before(block - 64 + offset, u' ');
                    for (ByteOrder order : kByteOrders) {
                        EXPECT_EQ(scan(utf16_of(before + c.text + after, order), block, kernel, kernels), c.expected)
                            << c.name << ", " << name_of(order) << ", " << offset
                            << " characters after 64 before the end of a block of " << block << ", " << name_of(kernel);
                    }
                }
            }
        }
    }
}

// Every name that the build's sources give is a kernel's, so that compiled() misses none.
TEST(IdentifierScanner, CompiledKernelsAreInTheTable) {
    std::istringstream names(MKQV_COMPILED_KERNELS);
    for (std::string name; names >> name;) {
        EXPECT_TRUE(std::any_of(kScanKernels.begin(), kScanKernels.end(), [&name](ScanKernel kernel) {
            return kernel != ScanKernel::portable && name == name_of(kernel);
        })) << name;
    }
}

// Every kernel that the build compiles runs where the processor has it, and no other does,
// so that none vanishes into the plain loop with every test still passing.
TEST(IdentifierScanner, EveryCompiledKernelRunsWhereTheProcessorHasIt) {
    for (ScanKernel kernel : kScanKernels) {
        const bool runs = kernel == ScanKernel::portable || (compiled(kernel) && processor_has(kernel));
        EXPECT_EQ(scan_kernel_available(kernel), runs) << name_of(kernel);
        EXPECT_EQ(mask_kernel_of(kernel) != nullptr, runs && kernel != ScanKernel::portable) << name_of(kernel);
    }
}

// A build scans with the fastest kernel that it compiles and the processor has, unless it
// was built for the plain loop alone; a mistake in the build must not leave the fast path
// unused. Fastest first: AVX-512, AVX2, then SSE2; NEON on AArch64.
TEST(IdentifierScanner, FastestKernelOfThisBuild) {
    ScanKernel fastest = ScanKernel::portable;
    for (ScanKernel kernel : {ScanKernel::avx512, ScanKernel::avx2, ScanKernel::sse2, ScanKernel::neon}) {
        if (compiled(kernel) && processor_has(kernel)) {
            fastest = kernel;
            break;
        }
    }
    EXPECT_EQ(default_scan_kernel(), fastest) << name_of(fastest);
}

// What the processor has, as the system tells where it can: on x86-64 Linux the flags of
// /proc/cpuinfo, elsewhere the baseline (SSE2 on x86-64, NEON on AArch64).
TEST(IdentifierScanner, ProcessorHasWhatTheSystemTells) {
    EXPECT_TRUE(processor_has(ScanKernel::portable));
#if defined(__linux__) && defined(__x86_64__)
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
    }
    ASSERT_FALSE(line.empty()) << "no flags in /proc/cpuinfo";
    std::istringstream words(line);
    std::set<std::string> flags;
    for (std::string word; words >> word;) {
        flags.insert(word);
    }
    EXPECT_EQ(processor_has(ScanKernel::sse2), flags.contains("sse2"));
    const bool avx2 = flags.contains("avx2") && flags.contains("bmi1") && flags.contains("bmi2");
    EXPECT_EQ(processor_has(ScanKernel::avx2), avx2);
    EXPECT_EQ(processor_has(ScanKernel::avx512), avx2 && flags.contains("avx512f") && flags.contains("avx512bw"));
    EXPECT_FALSE(processor_has(ScanKernel::neon));
#elif defined(__x86_64__)
    EXPECT_TRUE(processor_has(ScanKernel::sse2));
#elif defined(__aarch64__)
    EXPECT_TRUE(processor_has(ScanKernel::neon));
    EXPECT_FALSE(processor_has(ScanKernel::sse2));
#endif
}

// A kernel that this build or processor lacks gives the plain loop, never a scanner that
// finds nothing; one that both have is the one that scans.
TEST(IdentifierScanner, MissingKernelFallsBackToThePlainLoop) {
    for (ScanKernel kernel : kScanKernels) {
        std::FILE* stream = stream_holding("{\"id\":" + q(A) + "}");
        ASSERT_NE(stream, nullptr);
        IdentifierScanner scanner(stream, IdentifierScanner::kMaxBlockSize, kernel);
        const bool runs = compiled(kernel) && processor_has(kernel);
        EXPECT_EQ(scanner.kernel(), runs ? kernel : ScanKernel::portable) << name_of(kernel);
        IdentifierCursor found;
        ASSERT_TRUE(scanner.next_identifiers(found)) << name_of(kernel);
        const char* const identifier = found.next();
        EXPECT_EQ(identifier != nullptr && found.next() == nullptr ? std::string(identifier, kIdentifierLength)
                                                                   : "not one identifier",
                  A)
            << name_of(kernel);
        std::fclose(stream);
    }
}

// A caller may take only some of each hand-out: the scanner goes on after the last one taken.
TEST(IdentifierScanner, ManyIdentifiersAcrossDefaultBlocks) {
    FormsRun<ScanKernel> kernels(kScanKernels, "kernel");
    std::string manifest;
    Ids expected;
    for (int i = 0; manifest.size() <= 4 * IdentifierScanner::kMaxBlockSize; ++i) {
        std::string id = A;
        id[0] = static_cast<char>('a' + i % 26);
        id[35] = static_cast<char>('0' + i % 10);
        manifest += "{\"id\":" + q(id) + ",\"file\":" + q(id + ".jpg") + "},\r\n";
        expected.push_back(id);
        expected.push_back(id);
    }
    for (ScanKernel kernel : kScanKernels) {
        for (const std::size_t most : {SIZE_MAX, std::size_t{1}, std::size_t{2}}) {
            EXPECT_EQ(scan(manifest, IdentifierScanner::kMaxBlockSize, kernel, kernels, most), expected)
                << name_of(kernel) << ", taking at most " << most << " at a time";
            EXPECT_EQ(scan(manifest, 4093, kernel, kernels, most), expected)
                << name_of(kernel) << ", taking at most " << most << " at a time";
        }
    }
    // The same manifest in UTF-16 fills half as many characters into each default block.
    for (ByteOrder order : kByteOrders) {
        const std::string utf16 = utf16_of(u16(manifest), order);
        for (ScanKernel kernel : kScanKernels) {
            EXPECT_EQ(scan(utf16, IdentifierScanner::kMaxBlockSize, kernel, kernels), expected)
                << name_of(order) << ", " << name_of(kernel);
            EXPECT_EQ(scan(utf16, 4093, kernel, kernels), expected) << name_of(order) << ", " << name_of(kernel);
        }
    }
}

}  // namespace
