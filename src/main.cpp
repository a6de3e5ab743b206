// mkqv: turns the quoted identifiers of "manifest.jsonp" into "QV.cmd", a Windows command
// script that renames <identifier>.txt to 01.jpg, 02.jpg and so on, and echoes each line.

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"
#include "scan/scanner.h"
#include "write/script_writer.h"

namespace {

const char kManifestName[] = "manifest.jsonp";
const char kScriptName[] = "QV.cmd";

// Opens the manifest, refusing a folder of that name as Windows does. It is read in
// binary: the scanner drops carriage returns and stops at Ctrl-Z itself, so that no
// platform's text mode can make it differ.
std::FILE* open_manifest() {
    std::FILE* manifest = std::fopen(kManifestName, "rb");
    if (manifest != nullptr && opened_on_a_folder(manifest)) {
        std::fclose(manifest);
        return nullptr;
    }
    return manifest;
}

// Opens the script, empty, or gives null. Where its name leads to the manifest itself, by a hard
// or a symbolic link, emptying it would lose the manifest before a byte of it was read: the
// script is opened uncut, refused when it is the manifest's file, and only then emptied.
std::FILE* open_script(std::FILE* manifest) {
    std::FILE* script = open_uncut_for_writing(kScriptName);
    if (script != nullptr && (same_file(script, manifest) || !empty_file(script))) {
        std::fclose(script);
        return nullptr;
    }
    return script;
}

// The writer of the script's lines and their echo. A person at a console sees each line as
// soon as it reaches the script. The writer builds the echo with the console's own line ends,
// so standard output passes it through untranslated. The writer, like the scanner, holds its
// blocks, the best part of a MiB, in static storage rather than on a stack that may be small.
ScriptWriter& writer_for(std::FILE* script) {
    const bool watched = is_terminal(stdout);
    prepare_for_block_writes(stdout);
    prepare_for_block_writes(script);
    // Where standard output still translates, it makes each line feed the system's line end.
    const bool untranslated = write_untranslated(stdout);
    const LineEnd line_end = system_lines_end_in_crlf() && untranslated ? LineEnd::crlf : LineEnd::lf;
    static ScriptWriter writer(script, {.stream = stdout, .line_end = line_end, .each_line = watched});
    return writer;
}

// Writes one line per identifier; false as soon as a write to the script fails.
bool write_script(std::FILE* manifest, ScriptWriter& writer) {
    static IdentifierScanner scanner(manifest);
    IdentifierCursor identifiers;
    while (scanner.next_identifiers(identifiers)) {
        if (!writer.emit_lines(identifiers)) {
            return false;
        }
    }
    return writer.finish();
}

// After a failed write or close the script may end inside a line, which run as it stands would
// rename a file to a cut name: once its stream is closed, and nothing of it can be written late,
// it is cut back through `kept`, a second descriptor on it, to its last whole line. Returns the
// bytes of the whole lines that it holds: where its size cannot be told, those within the
// `accepted` bytes that its stream took. The failure that is reported stays the write's, even
// where the cut fails too.
std::uint64_t keep_whole_lines(int kept, std::uint64_t accepted) {
    std::uint64_t size = 0;
    if (kept < 0 || !file_size(kept, size)) {
        return whole_lines_within(accepted);
    }
    const std::uint64_t whole = whole_lines_within(size);
    if (whole < size) {
        truncate_file(kept, whole);
    }
    return whole;
}

}  // namespace

int main() {
    // With a standard descriptor closed, the manifest or the script would take its number,
    // and the echo would go into the script.
    if (!open_standard_descriptors()) {
        return 1;
    }
    ignore_write_signals();

    std::FILE* manifest = open_manifest();
    if (manifest == nullptr) {
        std::fputs("Cannot open input file.\nFile \"manifest.jsonp\" not found in current folder!", stderr);
        return 1;
    }
    std::FILE* script = open_script(manifest);
    if (script == nullptr) {
        std::fputs("Cannot open output file.\n", stderr);
        std::fclose(manifest);
        return 1;
    }

    ScriptWriter& writer = writer_for(script);
    bool written = write_script(manifest, writer);
    const bool read_failed = std::ferror(manifest) != 0;
    std::fclose(manifest);
    // Made before the close, so that a failure that the close itself reports is cut too.
    const int kept = duplicate_descriptor(script);
    written = std::fclose(script) == 0 && written;
    const std::uint64_t held = written ? writer.bytes_accepted() : keep_whole_lines(kept, writer.bytes_accepted());
    if (kept >= 0) {
        close_descriptor(kept);
    }
    // The echo shows only the lines that the script holds, so it waits for the close and the cut.
    writer.echo_lines_within(held);

    if (read_failed) {
        std::fputs("Cannot read input file.\n", stderr);
    }
    if (!written) {
        std::fputs("Cannot write output file.\n", stderr);
    }
    return read_failed || !written ? 1 : 0;
}
