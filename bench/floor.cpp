// The machine's limit for a pass of mkqv: reads manifest.jsonp in 256 KiB blocks and writes
// as many bytes to QV.cmd and to standard output as mkqv would, without looking at any of
// them. Whatever mkqv spends beyond this is the cost of scanning and formatting.
//
//     floor SCRIPT_BYTES ECHO_BYTES
//
// The output goes out in 64 KiB blocks, spread over the reading as mkqv's would be, through
// unbuffered streams, so that each block is one write. All of that is as mkqv does it.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scanner.h"
#include "script_writer.h"

namespace {

// mkqv's own sizes, so that the floor follows them.
constexpr std::size_t kReadSize = IdentifierScanner::kMaxBlockSize;
constexpr std::size_t kBlockSize = ScriptWriter::kBlockSize;

// Writes `count` bytes of `block` to `stream` in blocks; false when a write failed.
bool write_bytes(std::FILE* stream, const char* block, unsigned long long count) {
    while (count > 0) {
        const std::size_t length = count < kBlockSize ? static_cast<std::size_t>(count) : kBlockSize;
        if (std::fwrite(block, 1, length, stream) != length) {
            return false;
        }
        count -= length;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: floor SCRIPT_BYTES ECHO_BYTES\n", stderr);
        return 2;
    }
    const unsigned long long script_bytes = std::strtoull(argv[1], nullptr, 10);
    const unsigned long long echo_bytes = std::strtoull(argv[2], nullptr, 10);
    std::FILE* manifest = std::fopen("manifest.jsonp", "rb");
    std::FILE* script = std::fopen("QV.cmd", "wb");
    if (manifest == nullptr || script == nullptr) {
        std::fputs("floor: cannot open manifest.jsonp or QV.cmd\n", stderr);
        return 1;
    }
    std::setvbuf(script, nullptr, _IONBF, 0);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    static char input[kReadSize];
    static char output[kBlockSize];
    std::memset(output, 'x', sizeof output);

    // One output block of each stream is due for every `per_block` bytes read.
    std::fseek(manifest, 0, SEEK_END);
    const unsigned long long manifest_bytes = static_cast<unsigned long long>(std::ftell(manifest));
    std::rewind(manifest);
    unsigned long long read_so_far = 0;
    unsigned long long script_done = 0;
    unsigned long long echo_done = 0;
    bool written = true;
    std::size_t length;
    while ((length = std::fread(input, 1, sizeof input, manifest)) > 0) {
        read_so_far += length;
        const unsigned long long script_due = script_bytes * read_so_far / manifest_bytes / kBlockSize * kBlockSize;
        const unsigned long long echo_due = echo_bytes * read_so_far / manifest_bytes / kBlockSize * kBlockSize;
        written = write_bytes(script, output, script_due - script_done) && written;
        written = write_bytes(stdout, output, echo_due - echo_done) && written;
        script_done = script_due;
        echo_done = echo_due;
    }
    written = write_bytes(script, output, script_bytes - script_done) && written;
    written = write_bytes(stdout, output, echo_bytes - echo_done) && written;
    std::fclose(manifest);
    written = std::fclose(script) == 0 && written;
    written = std::fflush(stdout) == 0 && written;
    return written ? 0 : 1;
}
