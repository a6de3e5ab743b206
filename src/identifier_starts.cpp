#include "identifier_starts.h"

#include <bit>

namespace {

// Two masks that stand for 128 consecutive bytes: a chunk, and the chunk after it, which
// supplies the bits past the chunk's end.
struct Span {
    std::uint64_t low;
    std::uint64_t high;
};

// Moves every bit of `span` down by `width` bits, across from `high` into `low`.
inline Span shifted_down(Span span, int width) {
    return {span.low >> width | span.high << (64 - width), span.high >> width};
}

// The quotes of `chunk` that may start an identifier: those followed by an identifier
// character and, as the ninth, a hyphen; `next` is the chunk after it. Few other quotes pass,
// and starts_identifier checks the rest of each run.
std::uint64_t possible_starts(const ChunkMasks& chunk, const ChunkMasks& next) {
    const std::uint64_t first = shifted_down({chunk.identifier_chars, next.identifier_chars}, 1).low;
    const std::uint64_t hyphen_ninth = shifted_down({chunk.hyphens, next.hyphens}, kHyphenIndex + 1).low;
    return chunk.quotes & first & hyphen_ninth;
}

// The bytes after which a CR changes what the scanner finds.
inline std::uint64_t closed_differently_by_cr(const ChunkMasks& chunk) {
    return chunk.identifier_chars | chunk.quotes | chunk.carriage_returns;
}

// The CRs of `chunk` that the plain loop must handle: those followed by an identifier
// character, a quote or a CR. Without the chunk after it (`next` null), a CR in the last byte
// counts among them.
std::uint64_t carriage_returns_that_matter(const ChunkMasks& chunk, const ChunkMasks* next) {
    const std::uint64_t last = next != nullptr ? closed_differently_by_cr(*next) << 63 : std::uint64_t{1} << 63;
    return chunk.carriage_returns & (closed_differently_by_cr(chunk) >> 1 | last);
}

}  // namespace

// A chunk's starts are judged from the masks of the chunks on either side as well, since a
// candidate that reaches one of its quotes starts at most 38 bytes before it, and one that
// starts there ends at most 38 bytes after it.
void plan_block(const BlockMasks& masks, std::size_t length, BlockPlan& plan) {
    plan.attention_count = 0;
    const std::size_t words = (length + 64 * kChunkSize - 1) / (64 * kChunkSize);
    for (std::size_t word = 0; word < words; ++word) {
        for (std::uint64_t left = masks.chunks_with_quotes[word]; left != 0; left &= left - 1) {
            const std::size_t index = 64 * word + static_cast<std::size_t>(std::countr_zero(left));
            const ChunkMasks& chunk = masks.chunks[index];
            const ChunkMasks& next = masks.chunks[index + 1];
            const ChunkMasks& before = masks.chunks[index > 0 ? index - 1 : index];
            std::uint64_t crs = 0;
            if ((before.carriage_returns | chunk.carriage_returns | next.carriage_returns) != 0) {
                crs = carriage_returns_that_matter(chunk, &next) | carriage_returns_that_matter(next, nullptr);
                if (index > 0) {
                    crs |= carriage_returns_that_matter(before, &chunk);
                }
            }
            // A start in the last byte of the chunk needs its 36 characters, the byte that
            // closes it and the one after that, which tells whether a CR there matters.
            const bool near_end = index * kChunkSize + kChunkSize + kIdentifierLength + 1 >= length;
            const auto entry = static_cast<std::uint16_t>(index);
            if (crs != 0 || near_end) {
                plan.attention[plan.attention_count++] = entry | BlockPlan::kPlain;
                continue;
            }
            if (const std::uint64_t starts = possible_starts(chunk, next)) {
                plan.starts[index] = starts;
                plan.attention[plan.attention_count++] = entry;
            }
        }
    }
}
