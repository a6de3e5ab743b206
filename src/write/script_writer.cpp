#include "write/script_writer.h"

#include <algorithm>
#include <cstring>

// The writer's stream policy; write/lines.h assembles the lines. Lines collect in a block for
// the script and, unless the echo is the script to the byte, one for the echo. A full block
// goes to the script's stream whole and flushed, whatever line its end cuts, so that the C
// library passes it on without a copy, and the echo then gets the lines that the write took
// whole: it never shows a line that QV.cmd may not hold. The first failed write refuses every
// later line; the lines still waiting at the end are echoed by echo_lines_within once main
// knows what the closed script holds.

namespace {

// A 32-bit x86 build also runs on processors without SSE2, so it has a second form for the
// ones with it, where the identifier moves in three loads instead of nine and the number's
// words in one register each. Elsewhere the baseline form is the only one; on x86-64 it is
// compiled for SSE2 anyway.
#if defined(__GNUC__) && defined(__i386__) && !defined(__SSE2__)
#define MKQV_WRITER_SSE2_FORM
template <bool kEchoBlock, class Source>
__attribute__((target("sse2"))) const char* add_lines_sse2(const char* first, Source& rest,
                                                           const std::uint64_t& echo_end, LinePlace& place) {
    return add_lines<kEchoBlock>(first, rest, echo_end, place);
}
#endif

// A line starts before its block's end, and none of its stores reaches kLineRoom bytes past
// its start (write/lines.h).
static_assert(kLineRoom <= ScriptWriter::kBlockSize, "the room after a block is no larger than a block");
static_assert(kLongestLine <= kLineRoom, "the start of a line that a write cut fits in the room before the block");
// Where lines are collected into an echo block of their own, they end in a line feed alone, a
// byte shorter than the script's: the echo's block, a line ahead of the script's after a write
// that cut one, falls behind again long before a block's end.
static_assert(ScriptWriter::kBlockSize / kLongestLine > kLongestLine,
              "the echo's block fills only after the script's has gone out");

// How many more lines surely start within a block of which `used` bytes, fewer than its
// size, are taken: one, and one more for each longest line that still leaves a byte.
constexpr std::size_t lines_that_fit(std::size_t used) {
    return (ScriptWriter::kBlockSize - used - 1) / kLongestLine + 1;
}

}  // namespace

ScriptWriter::ScriptWriter(std::FILE* script, Echo echo, std::int64_t first_number, bool sse2)
    : script_(script),
      echo_(echo),
      echo_is_script_(echo.line_end == LineEnd::crlf && !echo.each_line),
      sse2_form_(sse2),
      echo_end_(echo.line_end == LineEnd::crlf ? kCrLfEnd : kLfEnd),
      number_(number_text(static_cast<std::uint64_t>(first_number))) {}

bool ScriptWriter::emit_lines(IdentifierCursor& identifiers) {
    return identifiers.take_each_part([this](auto& part) { return emit_from(part); });
}

// Each pass adds lines until the room in the blocks or the identifiers run out. The room is
// made only for an identifier that is there, so that a failed write refuses that one. Where
// each line goes out at once, it goes to the script first: the echo shows it once it is there.
template <class Source>
bool ScriptWriter::emit_from(Source& identifiers) {
    for (const char* next = identifiers.next(); next != nullptr;) {
        if (lines_left_ == 0 && !make_room()) {
            return false;
        }
        LinePlace place{number_, script_block_ + script_used_, echo_block_ + echo_used_, lines_left_};
        next = assemble_lines(next, identifiers, place);
        number_ = place.number;
        script_used_ = static_cast<std::size_t>(place.script - script_block_);
        echo_used_ = static_cast<std::size_t>(place.echo - echo_block_);
        lines_left_ = place.room;
        if (lines_left_ == 0 && echo_.each_line && !hand_over(script_used_)) {
            return false;
        }
    }
    return true;
}

template <class Source>
const char* ScriptWriter::assemble_lines(const char* first, Source& rest, LinePlace& place) const {
#ifdef MKQV_WRITER_SSE2_FORM
    if (sse2_form_) {
        return echo_is_script_ ? add_lines_sse2<false>(first, rest, echo_end_, place)
                               : add_lines_sse2<true>(first, rest, echo_end_, place);
    }
#endif
    // The baseline form is the only one elsewhere: called directly, it is inlined.
    return echo_is_script_ ? add_lines<false>(first, rest, echo_end_, place)
                           : add_lines<true>(first, rest, echo_end_, place);
}

// The echo's lines are never longer than the script's, so a block of lines fills the script's
// block first, and the echo's, which then holds at most the line that the script's write cut
// besides, has room for it.
bool ScriptWriter::make_room() {
    if (script_used_ >= kBlockSize && !hand_over(kBlockSize)) {
        return false;
    }
    lines_left_ = echo_.each_line ? 1 : std::min(lines_that_fit(script_used_), lines_that_fit(echo_used_));
    return true;
}

// The C library's buffer goes out here rather than at the close, whose result some C libraries
// do not tell: Windows' says the close succeeded even where its last write failed.
bool ScriptWriter::finish() { return write_script(script_used_); }

namespace {

// The start of the last of the lines in `text`, `size` bytes that start a line and end one.
std::size_t start_of_last_line(const char* text, std::size_t size) {
    std::size_t start = size - 1;
    while (start > 0 && text[start - 1] != '\n') {
        --start;
    }
    return start;
}

}  // namespace

// A line that the write cut stays unechoed, whole in the echo's block or, where the echo is the
// script, its start in the room before the script's block, until the write after it.
bool ScriptWriter::hand_over(std::size_t count) {
    if (!write_script(count)) {
        return false;
    }
    const std::size_t pending = echo_pending();
    const std::size_t shown = count == script_used_ ? pending : start_of_last_line(echo_start(), pending);
    write_echo(shown);
    if (echo_is_script_) {
        const std::size_t cut_line = shown - echo_head_;  // where the cut line starts in the block
        echo_head_ = count - cut_line;
        std::memmove(script_room_ + kLineRoom - echo_head_, script_block_ + cut_line, script_used_ - cut_line);
    } else {
        echo_used_ -= shown;
        std::memmove(echo_block_, echo_block_ + shown, echo_used_);
        std::memmove(script_block_, script_block_ + count, script_used_ - count);
    }
    script_used_ -= count;
    script_handed_ += count;
    return true;
}

// A block that could not be written stays full, so that every later line is refused too.
bool ScriptWriter::write_script(std::size_t count) {
    if (script_written_ && count > 0) {
        const std::size_t accepted = std::fwrite(script_block_, 1, count, script_);
        script_accepted_ = script_handed_ + accepted;
        script_written_ = accepted == count;
    }
    script_written_ = script_written_ && std::fflush(script_) == 0;
    return script_written_;
}

const char* ScriptWriter::echo_start() const { return echo_is_script_ ? script_block_ - echo_head_ : echo_block_; }

std::size_t ScriptWriter::echo_pending() const { return echo_is_script_ ? echo_head_ + script_used_ : echo_used_; }

void ScriptWriter::write_echo(std::size_t count) const {
    if (count > 0) {
        std::fwrite(echo_start(), 1, count, echo_.stream);
    }
    if (echo_.each_line) {
        std::fflush(echo_.stream);
    }
}

// The lines not yet echoed end where the collected script ends; they are dropped from the last
// on while they end past `script_bytes`.
void ScriptWriter::echo_lines_within(std::uint64_t script_bytes) {
    const std::size_t longer_in_script = kCrLfEndLength - (echo_end_ == kCrLfEnd ? kCrLfEndLength : kLfEndLength);
    std::uint64_t end = script_handed_ + script_used_;
    std::size_t shown = echo_pending();
    while (shown > 0 && end > script_bytes) {
        const std::size_t start = start_of_last_line(echo_start(), shown);
        end -= shown - start + longer_in_script;
        shown = start;
    }
    write_echo(shown);
}
