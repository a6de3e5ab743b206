// Preloaded into mkqv by the command-line tests, this library makes the close of QV.cmd fail
// as a network or user-space file system does that finds at the close that the last bytes
// written never reached the file: the file loses its last CLOSE_FAILS_LOSING bytes, and the
// close reports an input/output error. No file system that the tests can mount fails a close
// after every write succeeded. Every other stream closes as it would.

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// True when `stream` is open on a file named QV.cmd.
bool is_script(std::FILE* stream) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(stream));
    char path[4096];
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0) {
        return false;
    }
    path[length] = '\0';
    const char* name = std::strrchr(path, '/');
    return name != nullptr && std::strcmp(name, "/QV.cmd") == 0;
}

}  // namespace

extern "C" int fclose(std::FILE* stream) {
    using Close = int (*)(std::FILE*);
    static const auto next_fclose = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "fclose"));
    if (!is_script(stream)) {
        return next_fclose(stream);
    }
    const char* losing = std::getenv("CLOSE_FAILS_LOSING");
    const off_t lost = losing != nullptr ? std::strtoll(losing, nullptr, 10) : 0;
    struct stat status {};
    // A cut that fails leaves the file whole, which the case then reports as a difference.
    if (fstat(fileno(stream), &status) == 0 &&
        ftruncate(fileno(stream), status.st_size > lost ? status.st_size - lost : 0) != 0) {
        std::perror("close_fails: ftruncate");
    }
    next_fclose(stream);
    errno = EIO;
    return EOF;
}
