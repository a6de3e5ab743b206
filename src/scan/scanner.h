#pragma once

#include <array>
#include <cstddef>
#include <cstdio>

#include "identifier.h"
#include "scan/block.h"
#include "scan/manifest_reader.h"
#include "scan/walk.h"
#include "simd/kernel.h"

// How the scanner walks a block: byte by byte in the plain loop, or by the block's identifier
// starts, with masks built by SSE2, AVX2, AVX-512 or NEON. Numbered from 0 on, without gaps.
enum class ScanKernel { portable, sse2, avx2, avx512, neon };

// The kernel's name, for messages; nullptr for a number that names none. The compiler holds
// the switch to every kernel (-Wswitch), and kScanKernels follows from it.
constexpr const char* name_of(ScanKernel kernel) {
    switch (kernel) {
    case ScanKernel::portable:
        return "portable";
    case ScanKernel::sse2:
        return "sse2";
    case ScanKernel::avx2:
        return "avx2";
    case ScanKernel::avx512:
        return "avx512";
    case ScanKernel::neon:
        return "neon";
    }
    return nullptr;
}

// Every kernel, whether or not this build and this processor have it, for whatever tries each.
inline constexpr auto kScanKernels = [] {
    constexpr std::size_t kCount = [] {
        std::size_t count = 0;
        while (name_of(static_cast<ScanKernel>(count)) != nullptr) {
            ++count;
        }
        return count;
    }();
    std::array<ScanKernel, kCount> all{};
    for (std::size_t i = 0; i < kCount; ++i) {
        all[i] = static_cast<ScanKernel>(i);
    }
    return all;
}();

// True when this processor has what `kernel` needs, whether or not this build compiled it.
bool processor_has(ScanKernel kernel);

// True when this build and this processor can run `kernel`.
bool scan_kernel_available(ScanKernel kernel);

// The kernel that a scanner takes where none is asked for: the fastest that this build and
// this processor can run, or the one that a test-only build fixes (MKQV_FIXED_SCAN_KERNEL).
ScanKernel default_scan_kernel();

// The masks of `kernel` where this build and this processor can run it; nullptr for the plain
// loop, and for a kernel that they lack.
const MaskKernel* mask_kernel_of(ScanKernel kernel);

// Finds the double-quoted identifiers in a manifest and hands them out in the order in which
// they occur, as many at a time as the walk over a block's plan gives before it stops; the
// caller judges most of them as it takes them. It reads the stream in blocks into a buffer of
// its own, a UTF-16 manifest's code units narrowed to one byte each, drops every carriage
// return and stops at the first Ctrl-Z, so that a manifest gives the same identifiers on
// every platform. It never opens, closes or rewinds the stream.
//
// The plain loop (collect_plainly_until and collect) is the statement of the rules. The fast
// kernels judge only the quotes that can start an identifier (scan/planning.h, scan/walk.h)
// and hand to the plain loop what they cannot judge from the block alone: a chunk where a
// carriage return matters, the last chunks of a block, where a candidate may go on in the
// next one, and a start whose earlier quotes touch it in a chain.
class IdentifierScanner {
public:
    // Largest and default number of bytes read from the stream at a time.
    static constexpr std::size_t kMaxBlockSize = kMaskedBlockSize;

    // Starts scanning `input`, reading at most `block_size` bytes at a time (tests set it
    // small), with `kernel`.
    explicit IdentifierScanner(std::FILE* input, std::size_t block_size = kMaxBlockSize,
                               ScanKernel kernel = default_scan_kernel());

    // Fills `identifiers` with the next identifiers, at least one, valid until the next call;
    // false, and `identifiers` empty, once the input has ended, and on every later call. The
    // caller takes them in order, as many as it likes, and hands the same cursor to the next
    // call, which goes on where the caller left its walk, the ready ones counted as taken; the
    // first call gets an empty one.
    bool next_identifiers(IdentifierCursor& identifiers);

    // The kernel that scans: the one asked for, or the plain loop where this build or processor
    // lacks it.
    ScanKernel kernel() const { return kernel_; }

private:
    // Collects one candidate after its opening quote, byte by byte; true when it is an
    // identifier.
    bool collect();
    // What the plain loop made of a plan's entry: it found an identifier, or went on, or the
    // input ended.
    enum class PlainStep { found, went_on, ended };

    // The first of the next identifiers with a fast kernel, which walks the block's plan, or
    // with the plain loop alone; nullptr once the input has ended.
    const char* next_planned();
    const char* next_plainly();
    // Lets the plain loop take the plan's next entry: the end of the block, a loop chunk, or
    // a start that the walk could not judge.
    PlainStep take_plainly();
    // Runs the plain loop from where seeking goes on until it has passed `limit` in this block,
    // or has read the next one; true when it found an identifier on the way.
    bool collect_plainly_until(const unsigned char* limit);
    // Reads the next block, cut at a Ctrl-Z, and plans it; false when no byte is left.
    bool refill();

    ManifestReader reader_;
    std::size_t block_size_;
    ScanKernel kernel_;
    // The mask kernel that scans; none for the plain loop.
    const MaskKernel* mask_kernel_ = nullptr;
    // How the last block's plan took its CRs, and the next one's starts to.
    CarriageReturns carriage_returns_ = CarriageReturns::assumed_harmless;
    // True where the last block held quotes nearly everywhere: the next one is planned
    // without a survey, which would find nothing to skip.
    bool quotes_everywhere_ = false;
    bool input_ended_ = false;
    // Counts the blocks read, so that a plain run can tell that its limit is gone.
    unsigned blocks_read_ = 0;
    // The scanner's place: where seeking goes on, how far the starts are judged and the plan's
    // next entry, in block_. The plain loop moves it as the walk does, and each call takes it
    // from the walk that the caller moved on.
    PlanWalk place_;
    // Where the block's data ends.
    const unsigned char* block_end_;
    // The candidate that the plain loop collects, and the identifier it found there.
    char identifier_[kIdentifierLength] = {};
    // The first of the identifiers handed out last: in the block, or in identifier_ where the
    // plain loop found it.
    const char* first_ = nullptr;
    // True once a cursor holds what the scanner handed out.
    bool handed_out_ = false;
    // Only what a read fills and the padding after it are ever looked at, so nothing else is
    // zeroed: a scanner costs no more to make than its first block costs to read.
    alignas(64) unsigned char block_[kMaxBlockSize + kBlockPadding];
    BlockSurvey survey_;
    BlockPlan plan_;
};
