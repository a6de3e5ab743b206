#include "scan/scanner.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/cpu_features.h"

namespace {

// Where the first Ctrl-Z of the `length` bytes at `block` stands, or `length`: the plain
// loop's look at a block, which has no masks to note one.
std::size_t find_ctrl_z(const unsigned char* block, std::size_t length) {
    const void* found = std::memchr(block, kCtrlZ, length);
    return found != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(found) - block) : length;
}

// A kernel of this build, and its mask kernel; none for the plain loop.
struct BuiltKernel {
    ScanKernel kernel;
    const MaskKernel* mask_kernel;
};

// The kernels of this build, fastest first, and the plain loop last, which every build has.
// Which mask kernels a build compiled is decided where it is configured: MKQV_SSE2_KERNEL,
// MKQV_AVX2_KERNEL, MKQV_AVX512_KERNEL and MKQV_NEON_KERNEL say so.
constexpr BuiltKernel kBuiltKernels[] = {
#if defined(MKQV_AVX512_KERNEL)
    {ScanKernel::avx512, &kAvx512Kernel},
#endif
#if defined(MKQV_AVX2_KERNEL)
    {ScanKernel::avx2, &kAvx2Kernel},
#endif
#if defined(MKQV_SSE2_KERNEL)
    {ScanKernel::sse2, &kSse2Kernel},
#endif
#if defined(MKQV_NEON_KERNEL)
    {ScanKernel::neon, &kNeonKernel},
#endif
    {ScanKernel::portable, nullptr},
};

// `kernel` where this build has it and this processor can run it; otherwise the plain loop.
const BuiltKernel& runnable(ScanKernel kernel) {
    for (const BuiltKernel& entry : kBuiltKernels) {
        if (entry.kernel == kernel && processor_has(kernel)) {
            return entry;
        }
    }
    return std::end(kBuiltKernels)[-1];
}

}  // namespace

bool processor_has(ScanKernel kernel) {
    switch (kernel) {
    case ScanKernel::portable:
        return true;
    case ScanKernel::sse2:
        return cpu_has_sse2();
    case ScanKernel::avx2:
        return cpu_has_avx2();
    case ScanKernel::avx512:
        return cpu_has_avx512();
    case ScanKernel::neon:
        return cpu_has_neon();
    }
    return false;
}

bool scan_kernel_available(ScanKernel kernel) { return runnable(kernel).kernel == kernel; }

const MaskKernel* mask_kernel_of(ScanKernel kernel) {
    const BuiltKernel& entry = runnable(kernel);
    return entry.kernel == kernel ? entry.mask_kernel : nullptr;
}

ScanKernel default_scan_kernel() {
#if defined(MKQV_FIXED_SCAN_KERNEL)
    // Test-only builds of the program fix the kernel, so that the command-line tests run on
    // each one end to end: the program takes no arguments that could choose it. Such a build
    // never runs the plain loop in the kernel's place, which would test nothing unseen: it
    // stops, with kProcessorLacksKernel where this processor cannot run the kernel, which the
    // tests report as a skip, and with kBuildLacksKernel where the build lost it, a failure.
    constexpr ScanKernel kFixed = ScanKernel::MKQV_FIXED_SCAN_KERNEL;
    if (!scan_kernel_available(kFixed)) {
        constexpr int kProcessorLacksKernel = 77;
        constexpr int kBuildLacksKernel = 70;
        const bool processor_lacks = !processor_has(kFixed);
        // The status tells the tests what happened, whether or not the message reaches them.
        static_cast<void>(std::fprintf(stderr, "mkqv: this %s lacks the %s kernel\n",
                                       processor_lacks ? "processor" : "build", name_of(kFixed)));
        std::exit(processor_lacks ? kProcessorLacksKernel : kBuildLacksKernel);
    }
    return kFixed;
#else
    for (const BuiltKernel& entry : kBuiltKernels) {
        if (processor_has(entry.kernel)) {
            return entry.kernel;
        }
    }
    return ScanKernel::portable;
#endif
}

IdentifierScanner::IdentifierScanner(std::FILE* input, std::size_t block_size, ScanKernel kernel)
    : reader_(input),
      block_size_(block_size == 0 || block_size > kMaxBlockSize ? kMaxBlockSize : block_size),
      place_{block_, plan_.entries, block_, block_},
      block_end_(block_) {
    const BuiltKernel& entry = runnable(kernel);
    kernel_ = entry.kernel;
    mask_kernel_ = entry.mask_kernel;
}

// The caller has moved the walk handed out last on past the identifiers it took: the scanner
// goes on from there, and hands out the walk from where it stops.
bool IdentifierScanner::next_identifiers(IdentifierCursor& identifiers) {
    assert(identifiers.walk_.block == (handed_out_ ? block_ : nullptr) && "the cursor that the last call filled");
    if (handed_out_) {
        place_ = identifiers.walk_;
    }
    const char* const first = mask_kernel_ != nullptr ? next_planned() : next_plainly();
    first_ = first;
    handed_out_ = first != nullptr;
    identifiers.ready_ = {&first_, &first_ + (handed_out_ ? 1 : 0)};
    identifiers.walk_ = handed_out_ ? place_ : IdentifierCursor::kNoWalk;
    return handed_out_;
}

const char* IdentifierScanner::next_plainly() {
    for (;;) {
        if (collect_plainly_until(block_end_)) {
            return identifier_;
        }
        if (place_.seeking == block_end_ && !refill()) {
            return nullptr;
        }
    }
}

// The tests come in a fixed order: end of input, then the length cap, then the hyphen at
// kHyphenIndex, then the character class. The character that closes a candidate is consumed,
// so a closing quote never opens the next candidate.
bool IdentifierScanner::collect() {
    int position = 0;
    // The block is walked through local pointers: the compiler would otherwise reload them
    // after every byte stored.
    do {
        const unsigned char* next = place_.seeking;
        const unsigned char* const end = block_end_;
        while (next != end) {
            const unsigned char c = *next++;
            if (c == '\r') {
                continue;
            }
            const bool accepted =
                position != kIdentifierLength &&
                (position == kHyphenIndex ? c == '-' : kByteClasses.of[c] == ByteClasses::kIdentifierChar);
            if (!accepted) {
                place_.seeking = next;
                return position == kIdentifierLength;
            }
            identifier_[position++] = static_cast<char>(c);
        }
        place_.seeking = next;
    } while (refill());
    return position == kIdentifierLength;
}

// The scanner judges the first start itself, so that what it hands out is never empty; the
// caller judges the rest as it takes them.
const char* IdentifierScanner::next_planned() {
    for (;;) {
        if (const char* const first = place_.next(); first != nullptr) {
            return first;
        }
        switch (take_plainly()) {
        case PlainStep::found:
            return identifier_;
        case PlainStep::ended:
            return nullptr;
        case PlainStep::went_on:
            break;
        }
    }
}

// The plain loop runs only once the caller has taken the last hand-out, whose identifiers
// stand in the block: it may read the next block over them.
IdentifierScanner::PlainStep IdentifierScanner::take_plainly() {
    const std::uint32_t entry = *place_.entry;
    if (entry == BlockPlan::kEnd) {
        return refill() ? PlainStep::went_on : PlainStep::ended;
    }
    if ((entry & BlockPlan::kLoopChunk) == 0) {  // a start whose chain of quotes the walk left
        ++place_.entry;
        const unsigned char* const at = block_ + entry;
        place_.judged_to = at + 1;
        return collect_plainly_until(at + 1) ? PlainStep::found : PlainStep::went_on;
    }
    // A loop chunk stays the next entry until a plain run has passed its end.
    const unsigned char* const chunk = block_ + (entry & ~BlockPlan::kLoopChunk);
    const unsigned char* const end = std::min<const unsigned char*>(chunk + kChunkSize, block_end_);
    if (end <= place_.judged_to) {
        ++place_.entry;
        return PlainStep::went_on;
    }
    return collect_plainly_until(end) ? PlainStep::found : PlainStep::went_on;
}

bool IdentifierScanner::collect_plainly_until(const unsigned char* limit) {
    const unsigned blocks = blocks_read_;
    bool found = false;
    while (!found && place_.seeking < limit) {
        const void* quote = std::memchr(place_.seeking, '"', static_cast<std::size_t>(limit - place_.seeking));
        if (quote == nullptr) {
            place_.seeking = limit;
            break;
        }
        place_.seeking = static_cast<const unsigned char*>(quote) + 1;
        found = collect();
        if (blocks_read_ != blocks) {
            place_.judged_to = place_.seeking;
            return found;
        }
    }
    place_.judged_to = std::max(place_.judged_to, place_.seeking);
    return found;
}

// A read error ends the input like the end of the file does; the caller asks the stream
// afterwards which of the two it was. A UTF-16 block holds half as many characters, narrowed
// where its units were read. The padding after the data is zeroed, so that the masks
// of the last chunk see nothing there, those of the chunk after it, all zero, end the
// planners' runs, and no byte that the masks read past them is undefined. A block planned
// without a survey is surveyed and planned again only where it holds a Ctrl-Z.
bool IdentifierScanner::refill() {
    if (input_ended_) {
        return false;
    }
    const ManifestReader::Read got = reader_.read(block_, block_size_, kMaxBlockSize);
    input_ended_ = got.ended;
    const std::size_t read = got.length;
    std::memset(block_ + read, 0, kBlockPadding);
    std::size_t length = read;
    PlanNotes notes;
    if (mask_kernel_ == nullptr) {
        length = find_ctrl_z(block_, read);
    } else if (quotes_everywhere_) {
        notes = mask_kernel_->plan_block(block_, read, nullptr, carriage_returns_, plan_);
    }
    const bool surveyed = mask_kernel_ != nullptr && (!quotes_everywhere_ || notes.ctrl_z);
    if (surveyed) {
        length = mask_kernel_->survey_block(block_, read, survey_);
    }
    if (length < read) {
        input_ended_ = true;
        std::memset(block_ + length, 0, kBlockPadding);
    }
    if (surveyed) {
        notes = mask_kernel_->plan_block(block_, length, &survey_, carriage_returns_, plan_);
    }
    carriage_returns_ = notes.carriage_returns;
    quotes_everywhere_ = notes.quotes_everywhere;
    ++blocks_read_;
    place_.entry = plan_.entries;
    place_.seeking = place_.judged_to = block_;
    block_end_ = block_ + length;
    return length > 0;
}
