// The machine's limit for a pass of mkqv: reads manifest.jsonp and writes as many bytes to
// QV.cmd and to standard output as mkqv would, without looking at any of them, by the
// cheapest means this machine has: read(2) and write(2), or on Windows ReadFile and
// WriteFile, beneath every C library. Whatever mkqv spends beyond this is the cost of
// scanning and formatting, and of any block size of its own that costs time.
//
//     floor SCRIPT_BYTES ECHO_BYTES
//     floor --sizes    prints the read and the write size in bytes, for the report
//
// The output is spread over the reading as mkqv's would be. Its sizes are not mkqv's but the
// fastest of those measured, so that no choice of mkqv's is ever hidden by the floor making
// the same one.

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Bytes asked of read(2) at a time, and handed to write(2): the fastest of the sizes from
// 64 KiB to 1 MiB measured on this machine (bench/RESULTS.md).
constexpr std::size_t kReadSize = std::size_t{128} * 1024;
constexpr std::size_t kWriteSize = std::size_t{512} * 1024;

#ifdef _WIN32
using File = HANDLE;
const File kNoFile = INVALID_HANDLE_VALUE;

File open_manifest() {
    return CreateFileA("manifest.jsonp", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}
File open_script() {
    return CreateFileA("QV.cmd", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}
File standard_output() { return GetStdHandle(STD_OUTPUT_HANDLE); }
// The bytes in `file`; 0 where they cannot be told.
unsigned long long size_of(File file) {
    LARGE_INTEGER size;
    return GetFileSizeEx(file, &size) != 0 ? static_cast<unsigned long long>(size.QuadPart) : 0;
}
// Reads up to `length` bytes: how many, 0 at the end, -1 on an error.
long long read_some(File file, char* into, std::size_t length) {
    DWORD done = 0;
    return ReadFile(file, into, static_cast<DWORD>(length), &done, nullptr) != 0 ? done : -1;
}
bool write_all(File file, const char* from, std::size_t length) {
    DWORD done = 0;
    return WriteFile(file, from, static_cast<DWORD>(length), &done, nullptr) != 0 && done == length;
}
bool close_file(File file) { return CloseHandle(file) != 0; }
#else
using File = int;
const File kNoFile = -1;

File open_manifest() { return open("manifest.jsonp", O_RDONLY); }
File open_script() { return open("QV.cmd", O_WRONLY | O_CREAT | O_TRUNC, 0666); }
File standard_output() { return STDOUT_FILENO; }
// The bytes in `file`; 0 where they cannot be told.
unsigned long long size_of(File file) {
    struct stat status {};
    return fstat(file, &status) == 0 ? static_cast<unsigned long long>(status.st_size) : 0;
}
// Reads up to `length` bytes: how many, 0 at the end, -1 on an error.
long long read_some(File file, char* into, std::size_t length) { return read(file, into, length); }
bool write_all(File file, const char* from, std::size_t length) {
    return write(file, from, length) == static_cast<ssize_t>(length);
}
bool close_file(File file) { return close(file) == 0; }
#endif

// Writes `count` bytes of `block` to `file` in pieces of kWriteSize; false when a write failed.
bool write_bytes(File file, const char* block, unsigned long long count) {
    while (count > 0) {
        const std::size_t length = count < kWriteSize ? static_cast<std::size_t>(count) : kWriteSize;
        if (!write_all(file, block, length)) {
            return false;
        }
        count -= length;
    }
    return true;
}

// The bytes of `total` that are due, in whole pieces, once `done` of `whole` bytes were read.
unsigned long long due(unsigned long long total, unsigned long long done, unsigned long long whole) {
    return total * done / whole / kWriteSize * kWriteSize;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--sizes") == 0) {
        std::printf("%zu %zu\n", kReadSize, kWriteSize);
        return 0;
    }
    if (argc != 3) {
        std::fputs("usage: floor SCRIPT_BYTES ECHO_BYTES | floor --sizes\n", stderr);
        return 2;
    }
    const unsigned long long script_bytes = std::strtoull(argv[1], nullptr, 10);
    const unsigned long long echo_bytes = std::strtoull(argv[2], nullptr, 10);
    const File manifest = open_manifest();
    const File script = open_script();
    const unsigned long long manifest_bytes = manifest == kNoFile ? 0 : size_of(manifest);
    if (manifest == kNoFile || script == kNoFile || manifest_bytes == 0) {
        std::fputs("floor: cannot open manifest.jsonp or QV.cmd, or the manifest is empty\n", stderr);
        return 1;
    }
    static char input[kReadSize];
    static char output[kWriteSize];
    std::memset(output, 'x', sizeof output);

    unsigned long long read_so_far = 0;
    unsigned long long script_done = 0;
    unsigned long long echo_done = 0;
    bool written = true;
    const File echo = standard_output();
    long long length = 0;
    while ((length = read_some(manifest, input, sizeof input)) > 0) {
        read_so_far += static_cast<unsigned long long>(length);
        const unsigned long long script_due = due(script_bytes, read_so_far, manifest_bytes);
        const unsigned long long echo_due = due(echo_bytes, read_so_far, manifest_bytes);
        written = write_bytes(script, output, script_due - script_done) && written;
        written = write_bytes(echo, output, echo_due - echo_done) && written;
        script_done = script_due;
        echo_done = echo_due;
    }
    written = write_bytes(script, output, script_bytes - script_done) && written;
    written = write_bytes(echo, output, echo_bytes - echo_done) && written;
    close_file(manifest);
    written = close_file(script) && written;
    return written && length == 0 ? 0 : 1;
}
