#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstddef>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// The buffer that the Windows C library gives a file stream.
constexpr std::size_t kFileBufferSize = 4096;
#else
// What a closed standard descriptor is opened on: it takes all that is written and gives no input.
constexpr char kNullDevice[] = "/dev/null";
#endif

}  // namespace

bool open_standard_descriptors() {
#ifdef _WIN32
    // The C library keeps descriptors 0, 1 and 2 for the standard streams even where the
    // process was started without their handles, as devices that take nothing: no open can
    // take their numbers.
    return true;
#else
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF &&
            open(kNullDevice, O_RDWR) != descriptor) {  // the lowest free descriptor is this one
            return false;
        }
    }
    return true;
#endif
}

// signal fails only for a signal number that the system lacks, which the #ifdefs rule out:
// its result tells nothing.
void ignore_write_signals() {
#ifdef SIGPIPE
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
#endif
#ifdef SIGXFSZ
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
#endif
}

bool opened_on_a_folder(std::FILE* file) {
#ifdef _WIN32
    (void)file;
    return false;
#else
    struct stat status {};
    return fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode);
#endif
}

std::FILE* open_uncut_for_writing(const char* name) {
#ifdef _WIN32
    // The modes of fopen's "wb" less _O_TRUNC; the file is made writable for everyone, as there.
    const int descriptor = _open(name, _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
    std::FILE* file = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
    if (descriptor >= 0 && file == nullptr) {
        _close(descriptor);
    }
#else
    // The modes of fopen's "w" less O_TRUNC, with the same permissions before the umask.
    const int descriptor = open(name, O_WRONLY | O_CREAT, 0666);
    std::FILE* file = descriptor < 0 ? nullptr : fdopen(descriptor, "wb");
    if (descriptor >= 0 && file == nullptr) {
        close(descriptor);
    }
#endif
    return file;
}

bool same_file(std::FILE* a, std::FILE* b) {
#ifdef _WIN32
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    const auto handle_a = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(a)));
    const auto handle_b = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(b)));
    return GetFileInformationByHandle(handle_a, &first) != 0 && GetFileInformationByHandle(handle_b, &second) != 0 &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
#else
    struct stat first {};
    struct stat second {};
    return fstat(fileno(a), &first) == 0 && fstat(fileno(b), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
#endif
}

bool empty_file(std::FILE* file) {
#ifdef _WIN32
    const int descriptor = _fileno(file);
#else
    const int descriptor = fileno(file);
#endif
    std::uint64_t size = 0;
    return !file_size(descriptor, size) || size == 0 || truncate_file(descriptor, 0);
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

// A failed setvbuf leaves the stream the buffer it had, which splits the same bytes into other
// writes: what reaches the file, and the report of a failed write, stay the same.
void prepare_for_block_writes(std::FILE* stream) {
#ifdef _WIN32
    if (_isatty(_fileno(stream)) != 0) {
        static_cast<void>(std::setvbuf(stream, nullptr, _IOFBF, kFileBufferSize));
    }
#else
    static_cast<void>(std::setvbuf(stream, nullptr, _IONBF, 0));
#endif
}

bool system_lines_end_in_crlf() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

bool write_untranslated(std::FILE* stream) {
#ifdef _WIN32
    return _setmode(_fileno(stream), _O_BINARY) != -1;
#else
    (void)stream;
    return true;
#endif
}

int duplicate_descriptor(std::FILE* file) {
#ifdef _WIN32
    return _dup(_fileno(file));
#else
    return dup(fileno(file));
#endif
}

bool file_size(int descriptor, std::uint64_t& size) {
#ifdef _WIN32
    struct _stati64 status {};
    if (_fstati64(descriptor, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
        return false;
    }
#else
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
#endif
    size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

bool truncate_file(int descriptor, std::uint64_t size) {
#ifdef _WIN32
    // The system's own call, which takes a 64-bit size on every Windows: the C library's may
    // stop at 2 GiB.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    return handle != INVALID_HANDLE_VALUE && SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) != 0 &&
           SetEndOfFile(handle) != 0;
#else
    return ftruncate(descriptor, static_cast<off_t>(size)) == 0;
#endif
}

bool close_descriptor(int descriptor) {
#ifdef _WIN32
    return _close(descriptor) == 0;
#else
    return close(descriptor) == 0;
#endif
}
