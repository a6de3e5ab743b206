#include "simd/kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "forms_run.h"
#include "identifier.h"
#include "scan/block.h"
#include "scan/scanner.h"

namespace {

struct NamedKernel {
    const char* name;
    const MaskKernel* functions;
};

// The mask kernels that this build has and this processor can run, each noted in `run`.
std::vector<NamedKernel> mask_kernels(FormsRun<ScanKernel>& run) {
    std::vector<NamedKernel> runnable;
    for (const ScanKernel kernel : kScanKernels) {
        if (const MaskKernel* const functions = mask_kernel_of(kernel)) {
            runnable.push_back({name_of(kernel), functions});
            run.ran(kernel);
        }
    }
    return runnable;
}

// Every kernel but the plain loop, which has no masks: the forms that a test of the mask
// kernels must run where this build and this processor have them.
std::vector<ScanKernel> mask_kernel_forms() {
    std::vector<ScanKernel> kernels;
    std::copy_if(kScanKernels.begin(), kScanKernels.end(), std::back_inserter(kernels),
                 [](ScanKernel kernel) { return kernel != ScanKernel::portable; });
    return kernels;
}

// A block buffer as the scanner keeps one: aligned, with zeroed room after the data.
struct Block {
    alignas(64) unsigned char bytes[kMaskedBlockSize + kBlockPadding] = {};
};

// The masks of the chunk at `chunk`, worked out byte by byte.
ChunkMasks expected_masks(const unsigned char* chunk) {
    ChunkMasks masks{};
    for (unsigned bit = 0; bit < 64; ++bit) {
        const std::uint64_t here = std::uint64_t{1} << bit;
        masks.quotes |= chunk[bit] == '"' ? here : 0;
        masks.identifier_chars |= is_identifier_char(chunk[bit]) ? here : 0;
        masks.quotes_before_hyphens |= chunk[bit] == '"' && chunk[bit + kHyphenIndex + 1] == '-' ? here : 0;
        masks.carriage_returns |= chunk[bit] == '\r' ? here : 0;
    }
    return masks;
}

void expect_masks(const ChunkMasks& actual, const ChunkMasks& expected, const char* what, int value) {
    EXPECT_EQ(actual.quotes, expected.quotes) << what << ", quotes, byte " << value;
    EXPECT_EQ(actual.identifier_chars, expected.identifier_chars) << what << ", identifier characters, byte " << value;
    EXPECT_EQ(actual.quotes_before_hyphens, expected.quotes_before_hyphens)
        << what << ", quotes before hyphens, byte " << value;
    EXPECT_EQ(actual.carriage_returns, expected.carriage_returns) << what << ", CRs, byte " << value;
}

// Each mask kernel states the character class in its own instructions; it must say what
// is_identifier_char says about every byte value, in every position of a chunk.
TEST(ChunkMasks, EveryByteValueAsIdentifierSays) {
    FormsRun<ScanKernel> kernels(mask_kernel_forms(), "mask kernel");
    const std::vector<NamedKernel> runnable = mask_kernels(kernels);
    static Block block;
    for (int value = 0; value < 256; ++value) {
        for (std::size_t position = 0; position < kChunkSize; ++position) {
            std::memset(block.bytes, 'x', kChunkSize);
            block.bytes[position] = static_cast<unsigned char>(value);
            for (const NamedKernel& kernel : runnable) {
                expect_masks(kernel.functions->chunk_masks(block.bytes), expected_masks(block.bytes), kernel.name,
                             value);
            }
        }
    }
}

// A quote counts as one before a hyphen only with the hyphen exactly nine bytes after it,
// which for the chunk's last nine quotes is in the next chunk's bytes.
TEST(ChunkMasks, QuotesBeforeHyphensAtEveryPlace) {
    FormsRun<ScanKernel> kernels(mask_kernel_forms(), "mask kernel");
    const std::vector<NamedKernel> runnable = mask_kernels(kernels);
    static Block block;
    for (std::size_t position = 0; position < kChunkSize; ++position) {
        for (const std::size_t distance : {std::size_t{8}, std::size_t{9}, std::size_t{10}}) {
            std::memset(block.bytes, 'x', 2 * kChunkSize);
            block.bytes[position] = '"';
            block.bytes[position + distance] = '-';
            for (const NamedKernel& kernel : runnable) {
                const ChunkMasks masks = kernel.functions->chunk_masks(block.bytes);
                EXPECT_EQ(masks.quotes_before_hyphens, expected_masks(block.bytes).quotes_before_hyphens)
                    << kernel.name << ", quote at " << position << ", hyphen " << distance << " after it";
                EXPECT_EQ(masks.quotes_before_hyphens != 0, distance == 9) << kernel.name << ", quote at " << position;
            }
        }
    }
}

// The first look at a block finds its first Ctrl-Z wherever it stands, within the data
// alone, and the groups with quotes before it, whether the data ends a group or not.
TEST(ChunkMasks, SurveyFindsTheFirstCtrlZAndTheGroupsWithQuotes) {
    FormsRun<ScanKernel> kernels(mask_kernel_forms(), "mask kernel");
    const std::vector<NamedKernel> runnable = mask_kernels(kernels);
    static Block block;
    for (const NamedKernel& kernel : runnable) {
        for (std::size_t length : {std::size_t{1000}, std::size_t{1024}}) {
            std::memset(block.bytes, 'x', sizeof block.bytes);
            block.bytes[3] = '"';
            block.bytes[600] = '"';
            block.bytes[length - 1] = '"';
            BlockSurvey survey;
            EXPECT_EQ(kernel.functions->survey_block(block.bytes, length, survey), length) << kernel.name << ", none";
            EXPECT_EQ(survey.groups_with_quotes[0], std::uint64_t{0b1101}) << kernel.name << ", " << length;
            for (std::size_t at : {0, 1, 63, 64, 255, 256, 300, 600, 998}) {
                block.bytes[at] = 0x1A;
                block.bytes[at + 1] = 0x1A;
                EXPECT_EQ(kernel.functions->survey_block(block.bytes, length, survey), at) << kernel.name;
                EXPECT_EQ(kernel.functions->survey_block(block.bytes, at, survey), at)
                    << kernel.name << ", right after the data";
                block.bytes[at] = block.bytes[at + 1] = 'x';
            }
            block.bytes[length + 5] = 0x1A;  // where the last chunk is read, but past the data
            EXPECT_EQ(kernel.functions->survey_block(block.bytes, length, survey), length)
                << kernel.name << ", past the data";
        }
    }
}

}  // namespace
