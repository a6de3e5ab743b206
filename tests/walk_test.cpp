#include "scan/walk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace {

const std::string A = "a3f1c2d4-5b6e-4f70-8a9b-0c1d2e3f4a5b";
const std::string B = "0d9e8f7a-6b5c-4d3e-2f1a-0b9c8d7e6f5a";

// A block and a plan of it written by hand: each entry the offset of a start's quote, or of a
// chunk for the plain loop with BlockPlan::kLoopChunk, and kEnd last.
struct HandPlan {
    std::string block;
    std::vector<std::uint32_t> entries;

    // A walk over the plan from its first entry, the scanner seeking at `seeking` and the starts
    // before `judged_to` judged.
    PlanWalk walk(std::size_t seeking, std::size_t judged_to) const {
        const auto* bytes = reinterpret_cast<const unsigned char*>(block.data());
        return {bytes, entries.data(), bytes + seeking, bytes + judged_to};
    }
};

// Everything that `walk` gives until it stops, each identifier as its 36 characters.
std::vector<std::string> taken(PlanWalk& walk) {
    std::vector<std::string> identifiers;
    while (const char* identifier = walk.next()) {
        identifiers.emplace_back(identifier, 36);
    }
    return identifiers;
}

TEST(PlanWalk, TakesEachStartThatOpens) {
    // ` "A" "B"`, and a start whose quote comes right after the closing one of the first.
    const HandPlan plan{" \"" + A + "\" \"" + B + "\"\"" + A + "\"", {1, 40, 78, BlockPlan::kEnd}};
    PlanWalk walk = plan.walk(0, 0);
    EXPECT_EQ(taken(walk), (std::vector<std::string>{A, B, A}));
    EXPECT_EQ(*walk.entry, BlockPlan::kEnd);
}

// The quote that closes a candidate is used up with it: a start there opens nothing, as it
// does where an identifier follows the quote, after an identifier or after a short string.
TEST(PlanWalk, PassesOverTheQuoteThatClosedACandidate) {
    const HandPlan after_identifier{" \"" + A + "\"" + B + "\"", {1, 38, BlockPlan::kEnd}};
    PlanWalk walk = after_identifier.walk(0, 0);
    EXPECT_EQ(taken(walk), std::vector<std::string>{A});

    const HandPlan after_string{" \"ab\"" + A + "\" \"" + B + "\"", {4, 43, BlockPlan::kEnd}};
    walk = after_string.walk(0, 0);
    EXPECT_EQ(taken(walk), std::vector<std::string>{B});
}

// A start before judged_to has been judged by whatever went past it, however plainly it seems to
// open.
TEST(PlanWalk, PassesOverStartsAlreadyJudged) {
    const HandPlan plan{" \"" + A + "\" \"" + B + "\"", {1, 40, BlockPlan::kEnd}};
    PlanWalk walk = plan.walk(1, 2);
    EXPECT_EQ(taken(walk), std::vector<std::string>{B});
}

// The walk stops at a loop chunk, and at a start whose chain of touching quotes reaches
// back further than it can judge, and leaves either as the next entry for the plain loop.
TEST(PlanWalk, StopsWhereThePlainLoopMustDecide) {
    const HandPlan loop_chunk{" \"" + A + "\" \"" + B + "\"", {1, BlockPlan::kLoopChunk | 0, 40, BlockPlan::kEnd}};
    PlanWalk walk = loop_chunk.walk(0, 0);
    EXPECT_EQ(taken(walk), std::vector<std::string>{A});
    EXPECT_EQ(walk.entry, loop_chunk.entries.data() + 1);

    // `x"ab""A"`: whether the quote before A is used up depends on the quote before "ab".
    const HandPlan chain{"x\"ab\"\"" + A + "\"", {5, BlockPlan::kEnd}};
    PlanWalk chained = chain.walk(0, 0);
    EXPECT_EQ(taken(chained), std::vector<std::string>{});
    EXPECT_EQ(chained.entry, chain.entries.data());
}

// The planner's argument that a CR before a start's chunk cannot change how the start is
// judged, checked where assertions are on: here a candidate in the chunk before holds a CR
// that matters, `"ab\rcd"` closing at the start's quote, which a walk blind to the CR would
// take as opening A.
TEST(PlanWalk, ChecksTheLookBehindIntoTheChunkBefore) {
#if defined(NDEBUG)
    GTEST_SKIP() << "assertions are off in this build; the sanitize tree runs this case";
#else
    const HandPlan plan{std::string(58, ' ') + "\"ab\rcd\"" + A + "\"", {64, BlockPlan::kEnd}};
    EXPECT_DEATH(
        {
            PlanWalk walk = plan.walk(0, 0);
            taken(walk);
        },
        "judgeable");
#endif
}

// A copy of a cursor would take its identifiers a second time, from where the scanner that
// filled it goes on.
static_assert(!std::is_copy_constructible_v<IdentifierCursor> && !std::is_copy_assignable_v<IdentifierCursor>,
              "a cursor of identifiers cannot be copied");

TEST(IdentifierCursor, ReadyOnesFirstThenTheWalks) {
    const HandPlan plan{" \"" + B + "\"", {1, BlockPlan::kEnd}};
    const char* const ready[] = {A.c_str(), A.c_str()};
    IdentifierCursor identifiers = IdentifierCursor::of(ready, plan.walk(0, 0));
    std::vector<std::string> all;
    while (const char* identifier = identifiers.next()) {
        all.emplace_back(identifier, 36);
    }
    EXPECT_EQ(all, (std::vector<std::string>{A, A, B}));
    const char* const none[] = {nullptr};
    IdentifierCursor listed = IdentifierCursor::of({none, 0});
    EXPECT_EQ(listed.next(), nullptr);
}

}  // namespace
