#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "identifier.h"

// The formats that the fast path shares: the block that the scanner reads and one plan
// describes, the 64-byte chunks that the mask kernels cut it into, the survey of a first look,
// and the plan.
//
// Each chunk is seen as a few 64-bit masks, one bit per byte: bit b of a chunk's mask stands
// for its byte b. Building the masks is the only part that needs vector instructions; there
// is one mask kernel per instruction set (simd/kernel.h), and all of them must give the same
// masks for the same bytes. From the masks a planner writes the block's plan: its starts, the
// quotes that may open an identifier, and the chunks that the plain loop must take.

// Windows text streams end a file at this byte; the scanner does the same everywhere.
constexpr unsigned char kCtrlZ = 0x1A;

// Bytes in a chunk: one bit of a 64-bit mask each.
constexpr std::size_t kChunkSize = 64;

// Bytes past a chunk's end that its masks are built from: the hyphens kHyphenIndex + 1 bytes
// after its last quotes, read as the vectors that start that far into it. A line feed after
// a CR in its last byte is read from the first of them.
constexpr std::size_t kReadPastChunk = kHyphenIndex + 1;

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

// The index of the lowest set bit of `bits`, which is not 0. A 32-bit build counts in
// halves, which its compilers would otherwise leave to a library call.
inline unsigned lowest_bit(std::uint64_t bits) {
    if constexpr (sizeof(void*) < sizeof(std::uint64_t)) {
        const auto low = static_cast<std::uint32_t>(bits);
        return static_cast<unsigned>(low != 0 ? std::countr_zero(low)
                                              : 32 + std::countr_zero(static_cast<std::uint32_t>(bits >> 32)));
    }
    return static_cast<unsigned>(std::countr_zero(bits));
}

// Largest block, in bytes, that one plan describes. Each read costs a call into the system,
// dearest on Windows and under Wine: 256 KiB keeps those calls few and the block still within
// a core's own cache.
constexpr std::size_t kMaskedBlockSize = std::size_t{256} * 1024;

// Zero bytes after a block's data: the rest of its last chunk and the whole chunk after that,
// whose masks, all zero, end a planner's run of chunks with quotes at the block's end.
constexpr std::size_t kZerosAfterBlock = 2 * kChunkSize;
// Bytes that a block's buffer holds after the largest block's data: the zeros, then
// kReadPastChunk more to read after them.
constexpr std::size_t kBlockPadding = kZerosAfterBlock + kReadPastChunk;

// Bytes in a group of four chunks, the step in which a first look crosses a block.
constexpr std::size_t kGroupSize = 4 * kChunkSize;

// What a first look at a block has seen, so that planning need not load a quote-free stretch
// again: bit g % 64 of word g / 64 is set where the group of chunks from byte g * kGroupSize
// on holds a quote, up to the first Ctrl-Z at least.
struct BlockSurvey {
    std::uint64_t groups_with_quotes[kMaskedBlockSize / kGroupSize / 64];
};

// How a planner takes a block's CRs, the cheaper way first (scan/planning.h tells why most
// change nothing). Assumed harmless: it plans as if none mattered, which holds where there is
// none and where each comes before a line feed, as in LF and CR LF line ends, and notes
// whether one comes before anything else. Judged: it works out, chunk by chunk, which CRs
// matter, which costs the planner more time.
enum class CarriageReturns { assumed_harmless, judged };

// The most starts that a chunk holds: a start's kIdentifierLength characters hold no quote,
// so the next start stands at least kIdentifierLength + 1 bytes on.
constexpr std::size_t kStartsPerChunk = (kChunkSize - 1) / (kIdentifierLength + 1) + 1;

// What the fast walk does in a block: its starts and the chunks for the plain loop, in order,
// and kEnd.
struct BlockPlan {
    // Marks an entry that is the offset of a chunk for the plain loop rather than of a start's
    // quote.
    static constexpr std::uint32_t kLoopChunk = std::uint32_t{1} << 31;
    // The last entry: marked as a loop chunk, so that the walk tells it from a start by the
    // same test.
    static constexpr std::uint32_t kEnd = ~std::uint32_t{0};
    // A chunk has kStartsPerChunk starts at most, or is a loop chunk; one more place takes
    // kEnd, or the write of a start that turns out to be none.
    std::uint32_t entries[kStartsPerChunk * (kMaskedBlockSize / kChunkSize) + 1];

    // An empty plan. Only the entries that a planner writes are read, so the rest stay as they are.
    BlockPlan() { entries[0] = kEnd; }
};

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
