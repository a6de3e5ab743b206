#pragma once

#include <cstddef>

#include "scan/block.h"

// A mask kernel: the functions that one instruction set's file (simd/<set>.cpp) compiles for
// it, with which the scanner's fast ScanKernel of that set scans.
struct MaskKernel {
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

// The mask kernels, each defined where its build compiles it (MKQV_SSE2_KERNEL and the like).
extern const MaskKernel kSse2Kernel;
extern const MaskKernel kAvx2Kernel;
extern const MaskKernel kAvx512Kernel;
extern const MaskKernel kNeonKernel;
