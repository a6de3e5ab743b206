#pragma once

#include <cstddef>

#include "block_plan.h"
#include "block_survey.h"
#include "carriage_returns.h"
#include "chunk_masks.h"
#include "scan_block.h"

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
