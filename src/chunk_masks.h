#pragma once

#include <cstddef>
#include <cstdint>

#include "identifier.h"

// The scanner's fast kernels see a block of the manifest as 64-byte chunks, and each chunk
// as a few 64-bit masks, one bit per byte: bit b of a chunk's mask stands for its byte b.
// Building the masks is the only part that needs vector instructions; there is one builder
// per instruction set, and all of them must give the same masks for the same bytes.

struct BlockPlan;

// Windows text streams end a file at this byte; the scanner does the same everywhere.
constexpr unsigned char kCtrlZ = 0x1A;

// Bytes in a chunk: one bit of a 64-bit mask each.
constexpr std::size_t kChunkSize = 64;

// Bytes past a chunk's end that its masks are built from: the hyphens kHyphenIndex + 1 bytes
// after its last quotes, read as the vectors that start that far into it. A line feed after
// a CR in its last byte is read from the first of them.
constexpr std::size_t kReadPastChunk = kHyphenIndex + 1;

// Zero bytes after a block's data: the rest of its last chunk and the whole chunk after that,
// whose masks, all zero, end a planner's run of chunks with quotes at the block's end.
constexpr std::size_t kZerosAfterBlock = 2 * kChunkSize;
// Bytes that a block's buffer holds after the largest block's data: the zeros, then
// kReadPastChunk more to read after them.
constexpr std::size_t kBlockPadding = kZerosAfterBlock + kReadPastChunk;

// Largest block, in bytes, that one plan describes. Each read costs a call into the system,
// dearest on Windows and under Wine: 256 KiB keeps those calls few and the block still within
// a core's own cache.
constexpr std::size_t kMaskedBlockSize = std::size_t{256} * 1024;

// The masks of one chunk.
struct ChunkMasks {
    // The double quotes.
    std::uint64_t quotes;
    // ASCII letters, digits and the hyphen: exactly where is_identifier_char holds.
    std::uint64_t identifier_chars;
    // The quotes with a hyphen kHyphenIndex + 1 bytes after them: the only ones that may start
    // an identifier. For the last kHyphenIndex + 1, the hyphen's byte lies in the next chunk.
    std::uint64_t quotes_before_hyphens;
    // The CRs where the planner judges them; none where it assumes them harmless.
    std::uint64_t carriage_returns;
};

// Bytes in a group of four chunks, the step in which a first look crosses a block.
constexpr std::size_t kGroupSize = 4 * kChunkSize;

// What a first look at a block has seen, so that planning need not load a quote-free stretch
// again: bit g % 64 of word g / 64 is set where the group of chunks from byte g * kGroupSize
// on holds a quote, up to the first Ctrl-Z at least.
struct BlockSurvey {
    std::uint64_t groups_with_quotes[kMaskedBlockSize / kGroupSize / 64];
};

// How a planner takes a block's CRs, the cheaper way first. Assumed harmless: it plans as if
// none mattered, which holds where there is none and where each comes before a line feed, as
// in LF and CR LF line ends, and notes whether one comes before anything else. Judged: it
// works out, chunk by chunk, which CRs matter, which costs the planner more time.
enum class CarriageReturns { assumed_harmless, judged };

// What a planner tells of a block besides its plan.
struct PlanNotes {
    // How the plan took the block's CRs: every later block's must take them so, or judge them,
    // since the manifest has shown them.
    CarriageReturns carriage_returns = CarriageReturns::assumed_harmless;
    // The block showed a CR that the plan did not take into account, so the plan is not to be
    // used (the planner itself plans such a block again, judging them).
    bool carriage_return_unseen = false;
    // Planned without a survey, the block holds a Ctrl-Z, so the plan is not to be used: the
    // block must be surveyed, cut there and planned again.
    bool ctrl_z = false;
    // All but a few of the block's chunks hold a quote: the next block is likely the same,
    // and a survey of it would find no stretch to skip.
    bool quotes_everywhere = false;
};

// Where PlanNotes::quotes_everywhere holds, at most one in this many of a block's chunks is
// free of quotes.
constexpr std::size_t kDenseBlockChunksPerQuoteFreeOne = 32;

// A mask builder: the functions that one instruction set's file compiles for it, which a
// fast ScanKernel scans with.
struct MaskBuilder {
    // Looks at the `length` bytes at `block` (64-byte aligned, at most kMaskedBlockSize,
    // followed by kChunkSize readable bytes) once: fills `survey` and returns where the first
    // Ctrl-Z stands, or `length` if there is none.
    std::size_t (*survey_block)(const unsigned char* block, std::size_t length, BlockSurvey& survey);
    // Plans the `length` bytes at `block`, followed by kZerosAfterBlock zero bytes and
    // kReadPastChunk readable ones: as `survey` says the block is, cut at its first Ctrl-Z,
    // or, without one, looking at every chunk and noting a Ctrl-Z. It takes the block's CRs
    // the way `carriage_returns` says, or judges them where the block shows that it must.
    PlanNotes (*plan_block)(const unsigned char* block, std::size_t length, const BlockSurvey* survey,
                            CarriageReturns carriage_returns, BlockPlan& plan);
    // The masks of the 64 bytes at `chunk` (64-byte aligned, followed by kChunkSize +
    // kReadPastChunk readable bytes), as the planner builds them where it judges the CRs.
    ChunkMasks (*chunk_masks)(const unsigned char* chunk);
};

// The mask builders, each defined where its build compiles it (MKQV_SSE2_MASKS and the like).
extern const MaskBuilder kSse2Masks;
extern const MaskBuilder kAvx2Masks;
extern const MaskBuilder kAvx512Masks;
extern const MaskBuilder kNeonMasks;
