#pragma once

#include <cstdio>
#include <string>

// Returns a temporary stream that holds `bytes`, positioned at its start; fmemopen is not
// on every platform the tests run on.
inline std::FILE* stream_holding(const std::string& bytes) {
    std::FILE* stream = std::tmpfile();
    if (stream != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), stream);
        std::rewind(stream);
    }
    return stream;
}

// Returns everything from `stream`'s start to its end.
inline std::string contents_of(std::FILE* stream) {
    std::rewind(stream);
    std::string bytes;
    char block[4096];
    std::size_t length;
    while ((length = std::fread(block, 1, sizeof block, stream)) > 0) {
        bytes.append(block, length);
    }
    return bytes;
}
