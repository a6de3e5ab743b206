// mkqv: turns the quoted identifiers of "manifest.jsonp" into "QV.cmd", a Windows command
// script that renames <identifier>.txt to 01.jpg, 02.jpg and so on, and echoes each line.

#include <cstdint>
#include <cstdio>

#include "platform.h"
#include "scanner.h"
#include "script_writer.h"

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

// Writes one line per identifier; false as soon as a write to the script fails. A person
// at a console sees each line as soon as it is found. The writer builds the echo with the
// console's own line ends, so standard output passes it through untranslated. The scanner
// and the writer hold their blocks, the best part of a MiB, in static storage rather than
// on a stack that may be small.
bool write_script(std::FILE* manifest, std::FILE* script) {
    static IdentifierScanner scanner(manifest);
    const bool watched = is_terminal(stdout);
    prepare_for_block_writes(stdout, ScriptWriter::kBlockSize);
    prepare_for_block_writes(script, ScriptWriter::kBlockSize);
    // Where standard output still translates, it makes each line feed the system's line end.
    const bool untranslated = write_untranslated(stdout);
    const LineEnd line_end = system_lines_end_in_crlf() && untranslated ? LineEnd::crlf : LineEnd::lf;
    static ScriptWriter writer(script, {.stream = stdout, .line_end = line_end, .each_line = watched});
    IdentifierCursor identifiers;
    while (scanner.next_identifiers(identifiers)) {
        if (!writer.emit_lines(identifiers)) {
            return false;
        }
    }
    return writer.finish();
}

// After a failed write the script may end inside a line, which run as it stands would rename
// a file to a cut name: once its stream is closed, and nothing of it can be written late, it is
// cut back through `kept`, a second descriptor on it, to its last whole line. The failure that
// is reported stays the write's, even where the cut fails too.
void keep_whole_lines(int kept) {
    std::uint64_t size = 0;
    if (file_size(kept, size)) {
        if (const std::uint64_t whole = whole_lines_within(size); whole < size) {
            truncate_file(kept, whole);
        }
    }
    close_descriptor(kept);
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
    std::FILE* script = std::fopen(kScriptName, "wb");
    if (script == nullptr) {
        std::fputs("Cannot open output file.\n", stderr);
        std::fclose(manifest);
        return 1;
    }

    bool written = write_script(manifest, script);
    const bool read_failed = std::ferror(manifest) != 0;
    std::fclose(manifest);
    const int kept = written ? -1 : duplicate_descriptor(script);
    written = std::fclose(script) == 0 && written;
    if (kept >= 0) {
        keep_whole_lines(kept);
    }

    if (read_failed) {
        std::fputs("Cannot read input file.\n", stderr);
    }
    if (!written) {
        std::fputs("Cannot write output file.\n", stderr);
    }
    return read_failed || !written ? 1 : 0;
}
