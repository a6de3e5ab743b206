#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/cpu_features.h"
#include "scan/walk.h"
#include "write/lines.h"

// How a line ends: in CR LF, as the Windows command interpreter and a Windows console want
// it, or in a line feed alone.
enum class LineEnd { lf, crlf };

// Where the echo of the lines goes and how.
struct Echo {
    // Receives the lines exactly as the writer builds them: it must not translate line ends.
    std::FILE* stream;
    // The line end that whoever reads the stream expects.
    LineEnd line_end;
    // True where a person watches the stream: each line goes out as soon as it is written.
    bool each_line;
};

// Writes the rename lines "rename <identifier>.txt <number>.jpg", numbered on from a first
// number with at least two digits: to the script with CR LF, which the Windows command
// interpreter wants wherever the script was made, and to the echo with its own line end.
// Lines are collected into large blocks for each, so that a big manifest costs few calls.
class ScriptWriter {
public:
    // Writes to `script` and echoes to `echo`, numbering the lines from `first_number` (1 to
    // INT64_MAX) on. The lines are assembled by the SSE2 form of the code where `sse2` says
    // so and the build has one (tests turn it off to run the baseline form).
    ScriptWriter(std::FILE* script, Echo echo, std::int64_t first_number = 1, bool sse2 = cpu_has_sse2());

    // Adds the next lines, one for each of `identifiers`, in order, taking all of them; false,
    // and the lines from there on left out, from the first failed write to the script on.
    bool emit_lines(IdentifierCursor& identifiers);

    // Writes out every collected line, and flushes the script's stream: false when any write
    // to the script failed. The lines not yet echoed wait for echo_lines_within.
    bool finish();

    // Echoes the lines not yet echoed that lie whole within the script's first `script_bytes`
    // bytes: once the script is closed, those that it holds. The echo is best effort: a
    // closed console pipe does not stop the script.
    void echo_lines_within(std::uint64_t script_bytes);

    // The bytes of the script that its stream accepted, counted from its start.
    std::uint64_t bytes_accepted() const { return script_accepted_; }

    // Bytes handed to the script's stream at a time: a whole block, whatever lines it cuts, so
    // that the C library passes it on without copying it into a buffer of its own. Only the
    // last bytes, and each line where each line goes out at once, go out in smaller pieces. The
    // echo gets the lines that each write took whole. The size is the fastest of those
    // measured (bench/RESULTS.md).
    static constexpr std::size_t kBlockSize = std::size_t{256} * 1024;

private:
    // Adds the lines for `identifiers`, a ReadyIdentifiers or a PlanWalk, until they run out;
    // false from the first failed write to the script on.
    template <class Source>
    bool emit_from(Source& identifiers);
    // Stores the lines for `first` and the identifiers after it in `rest` from `place` on, as
    // many as its room holds, with the form of the line assembly that suits the processor,
    // and moves `place` past them; returns the identifier taken for the next line, nullptr
    // where `rest` ran out.
    template <class Source>
    const char* assemble_lines(const char* first, Source& rest, LinePlace& place) const;
    // Hands a block to the script's stream where the next line would start past its end, and
    // counts the lines that surely start within both blocks from here on; false when the
    // script's write failed.
    bool make_room();
    // Hands the first `count` collected bytes of the script to its stream, then echoes the
    // lines that reached it whole and moves the rest to the blocks' start; false when the
    // write failed, and then the blocks stay as they are.
    bool hand_over(std::size_t count);
    // Writes the first `count` collected bytes of the script and flushes its stream: the
    // lines in them have then reached the system; false from the first failed write on.
    bool write_script(std::size_t count);
    // The first line not yet echoed: at the head of the echo's block, or, where the echo is
    // the script, in the room before the script's block.
    const char* echo_start() const;
    // The bytes of the lines not yet echoed.
    std::size_t echo_pending() const;
    // Writes the first `count` bytes not yet echoed to the echo's stream.
    void write_echo(std::size_t count) const;

    std::FILE* script_;
    Echo echo_;
    // True where the echo's lines are the script's to the byte, CR LF and all, and are not
    // due one at a time: the lines then go into the script's block alone, and each block is
    // handed to both streams.
    bool echo_is_script_;
    // True where the processor suits the second form of the line assembly; read only where
    // the build has one.
    [[maybe_unused]] bool sse2_form_;
    // ".jpg" and the echo's line end, as a word.
    std::uint64_t echo_end_;
    LineNumber number_;
    bool script_written_ = true;
    // The script's bytes before the block's first, all of them written.
    std::uint64_t script_handed_ = 0;
    std::uint64_t script_accepted_ = 0;
    // Lines that can be added before make_room must look at the blocks again; one where each
    // line goes out at once, so that each line is handed over on its own.
    std::size_t lines_left_ = 0;
    std::size_t script_used_ = 0;
    std::size_t echo_used_ = 0;
    // Where the echo is the script: the bytes before the script's block that start the line
    // the last write cut, written to the script but not yet echoed, in the room before it.
    std::size_t echo_head_ = 0;
    // The script's block, after kLineRoom bytes of room for that start of a line. Each block
    // is followed by kLineRoom bytes, where the line that crosses its end is stored whole
    // before the block goes out.
    char script_room_[kLineRoom + kBlockSize + kLineRoom];
    char* const script_block_ = script_room_ + kLineRoom;
    char echo_block_[kBlockSize + kLineRoom];
};
