#pragma once

#include <cstddef>
#include <cstdio>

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

// Finds the double-quoted identifiers in a manifest and hands them out one at a time, in the
// order in which they occur. It reads the stream in blocks into a buffer of its own, drops
// every carriage return and stops at the first Ctrl-Z, so that a manifest gives the same
// identifiers on every platform. It never opens, closes or rewinds the stream.
//
// The plain loop (collect_plainly_until and collect) is the statement of the rules. The fast kernels
// judge only the quotes that can start an identifier (identifier_starts.h) and hand to the
// plain loop what they cannot judge from the block alone: a chunk where a carriage return
// matters, the last chunks of a block, where a candidate may go on in the next one, and a
// start whose earlier quotes touch it in a chain.
class IdentifierScanner {
public:
    // Largest and default number of bytes read from the stream at a time.
    static constexpr std::size_t kMaxBlockSize = kMaskedBlockSize;

    // Starts scanning `input`, reading at most `block_size` bytes at a time (tests set it
    // small), with `kernel`; one that this build or processor lacks gives the plain loop.
    explicit IdentifierScanner(std::FILE* input, std::size_t block_size = kMaxBlockSize,
                               ScanKernel kernel = fastest_scan_kernel());

    // Returns the next identifier, NUL-terminated and valid until the next call, or nullptr
    // once the input has ended, and nullptr again on every later call.
    const char* next();

    // The kernel in use.
    ScanKernel kernel() const { return kernel_; }

private:
    // Collects one candidate after its opening quote, byte by byte; true when it is an
    // identifier.
    bool collect();
    // next() with a fast kernel: walks the block's plan.
    const char* next_planned();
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
    void (*plan_block_)(const unsigned char*, std::size_t, const BlockSurvey&, BlockPlan&) = nullptr;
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
    // Zeroed once, so that the padding after the data never holds an undefined byte.
    alignas(64) unsigned char block_[kMaxBlockSize + kChunkSize] = {};
    BlockSurvey survey_;
    BlockPlan plan_;
};
