#include "chunk_masks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "identifier.h"
#include "scanner.h"

namespace {

struct Builder {
    const char* name;
    ScanKernel kernel;
    void (*build)(const unsigned char*, std::size_t, BlockMasks&);
    std::size_t (*find_ctrl_z)(const unsigned char*, std::size_t);
};

// The builders that this build has and this processor can run.
std::vector<Builder> builders() {
    std::vector<Builder> all;
#if defined(MKQV_SSE2_MASKS)
    all.push_back({"sse2", ScanKernel::sse2, build_masks_sse2, find_ctrl_z_sse2});
#endif
#if defined(MKQV_AVX2_MASKS)
    all.push_back({"avx2", ScanKernel::avx2, build_masks_avx2, find_ctrl_z_avx2});
#endif
    std::vector<Builder> runnable;
    for (const Builder& builder : all) {
        if (scan_kernel_available(builder.kernel)) {
            runnable.push_back(builder);
        }
    }
    return runnable;
}

// A block buffer as the scanner keeps one: aligned, with zeroed room after the data.
struct Block {
    alignas(64) unsigned char bytes[kMaskedBlockSize + kChunkSize] = {};
};

// The masks of the chunk at `chunk`, worked out byte by byte.
ChunkMasks expected_masks(const unsigned char* chunk) {
    ChunkMasks masks{};
    for (unsigned bit = 0; bit < 64; ++bit) {
        const std::uint64_t here = std::uint64_t{1} << bit;
        masks.quotes |= chunk[bit] == '"' ? here : 0;
        masks.identifier_chars |= is_identifier_char(chunk[bit]) ? here : 0;
        masks.hyphens |= chunk[bit] == '-' ? here : 0;
        masks.carriage_returns |= chunk[bit] == '\r' ? here : 0;
    }
    return masks;
}

void expect_masks(const ChunkMasks& actual, const ChunkMasks& expected, const char* what, std::size_t chunk) {
    EXPECT_EQ(actual.quotes, expected.quotes) << what << ", quotes of chunk " << chunk;
    EXPECT_EQ(actual.identifier_chars, expected.identifier_chars) << what << ", identifier chars of chunk " << chunk;
    EXPECT_EQ(actual.hyphens, expected.hyphens) << what << ", hyphens of chunk " << chunk;
    EXPECT_EQ(actual.carriage_returns, expected.carriage_returns) << what << ", CRs of chunk " << chunk;
}

// Each vector builder states the character class in its own instructions; it must say what
// is_identifier_char says about every byte value, in every position of a chunk.
TEST(ChunkMasks, EveryByteValueAsIdentifierSays) {
    static Block block;
    for (int value = 0; value < 256; ++value) {
        unsigned char* chunk = block.bytes + value * kChunkSize;
        chunk[value % 64] = '"';  // a quote, so that the chunk is built
        for (unsigned bit = 0; bit < 64; ++bit) {
            if (bit != static_cast<unsigned>(value % 64)) {
                chunk[bit] = static_cast<unsigned char>(value);
            }
        }
    }
    const std::size_t length = 256 * kChunkSize;
    for (const Builder& builder : builders()) {
        static BlockMasks masks;
        builder.build(block.bytes, length, masks);
        for (std::size_t chunk = 0; chunk < 256; ++chunk) {
            expect_masks(masks.chunks[chunk], expected_masks(block.bytes + chunk * kChunkSize), builder.name, chunk);
        }
    }
}

// The chunks on either side of a quote's chunk are read by its judging, whether or not they
// hold a quote themselves; a later block must not find an earlier block's masks there.
TEST(ChunkMasks, NeighboursOfAQuoteAreBuilt) {
    static Block block;
    std::memset(block.bytes, 'x', 10 * kChunkSize);
    block.bytes[5 * kChunkSize + 40] = '"';
    block.bytes[4 * kChunkSize + 3] = '\r';
    block.bytes[6 * kChunkSize + 63] = '-';
    const std::size_t length = 10 * kChunkSize - 7;
    std::memset(block.bytes + length, 0, kChunkSize);
    for (const Builder& builder : builders()) {
        static BlockMasks masks;
        std::memset(&masks, 0xA5, sizeof masks);
        builder.build(block.bytes, length, masks);
        for (std::size_t chunk : {4, 5, 6}) {
            expect_masks(masks.chunks[chunk], expected_masks(block.bytes + chunk * kChunkSize), builder.name, chunk);
        }
        EXPECT_EQ(masks.chunks_with_quotes[0], std::uint64_t{1} << 5) << builder.name;
        const ChunkMasks none{};
        expect_masks(masks.chunks[10], none, builder.name, 10);
    }
}

TEST(ChunkMasks, FirstCtrlZ) {
    static Block block;
    std::memset(block.bytes, 'x', 300);
    for (const Builder& builder : builders()) {
        EXPECT_EQ(builder.find_ctrl_z(block.bytes, 300), 300u) << builder.name << ", none";
        for (std::size_t at : {0, 1, 63, 64, 65, 200, 299}) {
            block.bytes[at] = 0x1A;
            block.bytes[at + 1 < 300 ? at + 1 : at] = 0x1A;
            EXPECT_EQ(builder.find_ctrl_z(block.bytes, 300), at) << builder.name;
            EXPECT_EQ(builder.find_ctrl_z(block.bytes, at), at) << builder.name << ", right after the data";
            std::memset(block.bytes, 'x', 300);
        }
    }
}

}  // namespace
