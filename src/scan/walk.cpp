#include "scan/walk.h"

#include <cassert>

PlanWalk::Judged PlanWalk::judge_next(PlanWalk walk) {
    for (std::uint32_t offset; ((offset = *walk.entry) & BlockPlan::kLoopChunk) == 0; ++walk.entry) {
        const unsigned char* const at = walk.block + offset;
        if (at < walk.judged_to) {
            continue;  // a plain run or an identifier has gone past it
        }
        assert(walk.judgeable(at));
        const QuoteVerdict verdict = quote_opens(walk.seeking, at);
        if (verdict == QuoteVerdict::unknown) {
            break;
        }
        if (verdict == QuoteVerdict::opens) {
            const char* const identifier = walk.take(at);
            return {identifier, walk};
        }
        walk.seeking = walk.judged_to = at + 1;  // it closes the candidate before it
    }
    return {nullptr, walk};
}
