/*
 * Puts the calls that differ between POSIX and Windows behind plain functions whose branch is
 * chosen at compile time; they share no variables and act only on the process's signals or the
 * stream passed in.
 */
#include "platform.h"

#include <csignal>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

void ignore_write_signals() {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
    // Once ignored, a write past the file-size limit fails with EFBIG instead of ending the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

bool is_folder(std::FILE* file) {
#ifdef _WIN32
    (void)file;
    return false;
#else
    struct stat status {};
    // A failed fstat also gives false.
    return fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode);
#endif
}

bool is_terminal(std::FILE* stream) {
#ifdef _WIN32
    // _isatty is true for every character device, NUL and printers among them; only a
    // console has a console mode.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

void set_buffering_for_blocks(std::FILE* stream, std::size_t block_size) {
#ifdef _WIN32
    // Files and pipes fail this test and keep their present buffering.
    if (_isatty(_fileno(stream)) != 0) {
        std::setvbuf(stream, nullptr, _IOFBF, block_size);
    }
#else
    (void)block_size;
    // Must run before any other operation on the stream, as setvbuf requires.
    std::setvbuf(stream, nullptr, _IONBF, 0);
#endif
}

bool console_lines_end_in_crlf() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

void write_untranslated(std::FILE* stream) {
#ifdef _WIN32
    _setmode(_fileno(stream), _O_BINARY);
#else
    (void)stream;
#endif
}
