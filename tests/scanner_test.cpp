#include "scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
        {"escaped quote is a quote", "\"title \\\"" + A + "\\\"\"", {A}},
        {"0xFF closes a candidate", q(A.substr(0, 10) + "\xff" + A.substr(10)), {}},
        {"NUL closes a candidate", q(A.substr(0, 10) + std::string(1, '\0') + A.substr(10)), {}},
        {"0xFF and NUL do not end the input", "\"\xff\",\"" + std::string(1, '\0') + "\"," + q(A), {A}},
        {"duplicates kept", q(A) + "," + q(B) + "," + q(A), {A, B, A}},
        {"JSONP wrapper", "cb({\"pages\":[{\"id\":" + q(A) + ",\"n\":1},{\"id\":" + q(B) + "}]});", {A, B}},
        {"UTF-8 letter closes", q("\xc3\xa9" + A), {}},
        {"CR inside a candidate is dropped", q(A.substr(0, 20) + "\r" + A.substr(20)), {A}},
        {"many CRs, one at index 8", q(A.substr(0, 8) + "\r\r" + A.substr(8) + "\r"), {A}},
        {"CR LF inside a candidate closes it", q(A.substr(0, 20) + "\r\n" + A.substr(20)), {}},
        {"CR before the 37th character", "\"" + A + "\r\"" + B + "\"", {A}},
        {"CR LF manifest", "{\r\n\"id\": " + q(A) + ",\r\n\"id\": " + q(B) + "\r\n}\r\n", {A, B}},
        {"Ctrl-Z hides the rest", q(A) + "\x1a" + q(B), {A}},
        {"Ctrl-Z after 36 characters ends it", "\"" + A + "\x1a" + "\"" + B, {A}},
        {"Ctrl-Z inside a candidate", q(A.substr(0, 20) + "\x1a" + A.substr(20)), {}},
        {"Ctrl-Z right after a quote", "\"\x1a" + q(A), {}},
    };
    return table;
}

// Every kernel that this build and this processor can run.
std::vector<ScanKernel> kernels() {
    std::vector<ScanKernel> all = {ScanKernel::portable};
    if (fastest_scan_kernel() != ScanKernel::portable) {
        all.push_back(fastest_scan_kernel());
    }
    return all;
}

const char* name_of(ScanKernel kernel) { return kernel == ScanKernel::portable ? "portable" : "sse2"; }

Ids scan(const std::string& manifest, std::size_t block_size, ScanKernel kernel) {
    std::FILE* stream = stream_holding(manifest);
    if (stream == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    IdentifierScanner scanner(stream, block_size, kernel);
    Ids found;
    while (const char* identifier = scanner.next()) {
        found.emplace_back(identifier);
    }
    EXPECT_EQ(scanner.next(), nullptr) << "the end of input is yielded again";
    std::fclose(stream);
    return found;
}

TEST(IdentifierScanner, TableAtEveryBlockBoundaryWithEveryKernel) {
    for (ScanKernel kernel : kernels()) {
        for (const Case& c : cases()) {
            EXPECT_EQ(scan(c.manifest, IdentifierScanner::kMaxBlockSize, kernel), c.expected)
                << c.name << ", " << name_of(kernel);
            for (std::size_t block = 1; block <= c.manifest.size() + 1; ++block) {
                EXPECT_EQ(scan(c.manifest, block, kernel), c.expected)
                    << c.name << ", block size " << block << ", " << name_of(kernel);
            }
        }
    }
}

// An x86 build uses the SSE2 kernel on every processor that the tests run on, unless it was
// built for the portable one; a mistake in the build must not leave the fast path unused.
TEST(IdentifierScanner, FastestKernelOfThisBuild) {
#if !defined(MKQV_PORTABLE_SCAN) && (defined(__x86_64__) || defined(__i386__))
    EXPECT_EQ(fastest_scan_kernel(), ScanKernel::sse2);
#else
    EXPECT_EQ(fastest_scan_kernel(), ScanKernel::portable);
#endif
}

TEST(IdentifierScanner, ManyIdentifiersAcrossDefaultBlocks) {
    std::string manifest;
    Ids expected;
    for (int i = 0; i < 5000; ++i) {
        std::string id = A;
        id[0] = static_cast<char>('a' + i % 26);
        id[35] = static_cast<char>('0' + i % 10);
        manifest += "{\"id\":" + q(id) + ",\"file\":" + q(id + ".jpg") + "},\r\n";
        expected.push_back(id);
        expected.push_back(id);
    }
    ASSERT_GT(manifest.size(), 4 * IdentifierScanner::kMaxBlockSize);
    for (ScanKernel kernel : kernels()) {
        EXPECT_EQ(scan(manifest, IdentifierScanner::kMaxBlockSize, kernel), expected) << name_of(kernel);
        EXPECT_EQ(scan(manifest, 4093, kernel), expected) << name_of(kernel);
    }
}

}  // namespace
