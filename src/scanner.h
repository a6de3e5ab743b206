#pragma once

#include <cstddef>
#include <cstdio>
#include <span>

#include "chunk_masks.h"
#include "identifier.h"
#include "identifier_starts.h"

// How the scanner walks a block: byte by byte in the plain loop, or by the block's identifier
// starts, with masks built by SSE2 or AVX2.
enum class ScanKernel { portable, sse2, avx2 };

// True when this build and this processor can run `kernel`.
bool scan_kernel_available(ScanKernel kernel);

// The fastest kernel that this build and this processor can run.
ScanKernel fastest_scan_kernel();

// The kernel's name, for messages.
const char* name_of(ScanKernel kernel);

// Finds the double-quoted identifiers in a manifest and hands them out in the order in which
// they occur, as many at a time as one block gives. It reads the stream in blocks into a
// buffer of its own, drops every carriage return and stops at the first Ctrl-Z, so that a
// manifest gives the same identifiers on every platform. It never opens, closes or rewinds
// the stream.
//
// The plain loop (collect_plainly_until and collect) is the statement of the rules. The fast
// kernels judge only the quotes that can start an identifier (identifier_starts.h) and hand
// to the plain loop what they cannot judge from the block alone: a chunk where a carriage
// return matters, the last chunks of a block, where a candidate may go on in the next one,
// and a start whose earlier quotes touch it in a chain.
class IdentifierScanner {
public:
    // Largest and default number of bytes read from the stream at a time.
    static constexpr std::size_t kMaxBlockSize = kMaskedBlockSize;

    // Starts scanning `input`, reading at most `block_size` bytes at a time (tests set it
    // small), with `kernel`; one that this build or processor lacks gives the plain loop.
    explicit IdentifierScanner(std::FILE* input, std::size_t block_size = kMaxBlockSize,
                               ScanKernel kernel = fastest_scan_kernel());

    // Returns the next identifiers, at least one, each NUL-terminated and valid until the next
    // call; none once the input has ended, and none again on every later call. Handed out
    // together, they cost no call each, and the walk that finds them keeps its place in
    // registers.
    std::span<const char* const> next_identifiers();

    // The kernel in use.
    ScanKernel kernel() const { return kernel_; }

private:
    // Collects one candidate after its opening quote, byte by byte; true when it is an
    // identifier.
    bool collect();
    // What the plain loop made of a plan's entry: it found an identifier, or went on, or the
    // input ended.
    enum class PlainStep { found, went_on, ended };

    // next_identifiers() with a fast kernel: walks the block's plan.
    std::span<const char* const> next_planned();
    // Judges the plan's starts from its next entry on, into found_, until an entry that the
    // plain loop must take; returns how many identifiers it found.
    std::size_t walk_starts();
    // Lets the plain loop take the plan's next entry: the end of the block, a plain chunk, or
    // a start that walk_starts could not judge.
    PlainStep take_plainly();
    // Runs the plain loop from the cursor until it has passed `limit` in this block, or has
    // read the next one; true when it found an identifier on the way.
    bool collect_plainly_until(const unsigned char* limit);
    // Ends the candidate of `length` characters; true when it is an identifier.
    bool close_candidate(int length);
    // Reads the next block, cut at a Ctrl-Z, and plans it; false when no byte is left.
    bool refill();

    std::FILE* input_;
    std::size_t block_size_;
    ScanKernel kernel_;
    // The kernel's first look at a block, which finds its Ctrl-Z, and its planner; the plain
    // loop's look only finds the Ctrl-Z, and it has no planner.
    std::size_t (*survey_block_)(const unsigned char*, std::size_t, BlockSurvey&) = nullptr;
    PlanNotes (*plan_block_)(const unsigned char*, std::size_t, const BlockSurvey*, CarriageReturns,
                             BlockPlan&) = nullptr;
    // How the last block's plan took its CRs, and the next one's starts to.
    CarriageReturns carriage_returns_ = CarriageReturns::absent;
    // True where the last block held quotes nearly everywhere: the next one is planned
    // without a survey, which would find nothing to skip.
    bool quotes_everywhere_ = false;
    bool input_ended_ = false;
    // Counts the blocks read, so that a plain run can tell that its limit is gone.
    unsigned blocks_read_ = 0;
    // Where seeking goes on: the scanner is in no candidate there.
    const unsigned char* cursor_;
    // Where the fast walk looks for the next start; never before the cursor.
    const unsigned char* scan_;
    // The plan's next entry for the fast walk.
    const std::uint32_t* next_entry_ = plan_.entries;
    const unsigned char* block_end_;
    char identifier_[kIdentifierLength + 1] = {};
    // The identifiers handed out last: those of a block stand in it, one that the plain loop
    // found in identifier_. Each starts at least 38 bytes after the one before, past its
    // quote, its 36 characters and the byte that closed it.
    static constexpr std::size_t kMostFound = kMaxBlockSize / (static_cast<std::size_t>(kIdentifierLength) + 2) + 1;
    const char* found_[kMostFound];
    // Zeroed once, so that the padding after the data never holds an undefined byte.
    alignas(64) unsigned char block_[kMaxBlockSize + kChunkSize + kReadPastChunk] = {};
    BlockSurvey survey_;
    BlockPlan plan_;
};
