#pragma once

#include <cstddef>
#include <cstdio>

#include "identifier.h"
#include "platform/cpu_features.h"
#include "scan/block.h"

// The character that every UTF-16 code unit beyond ASCII, each half of a surrogate pair
// included, is narrowed to: one that the rules give no part, so that such a unit closes a
// candidate as any character outside an identifier does.
constexpr unsigned char kBeyondAscii = 0x80;
static_assert(!is_identifier_char(kBeyondAscii) && kBeyondAscii != '"' && kBeyondAscii != '\r' &&
                  kBeyondAscii != kCtrlZ,
              "a unit beyond ASCII is no identifier character, quote, CR or Ctrl-Z");
static_assert(kBeyondAscii >= 0x80, "every ASCII unit narrows to itself");

// The vector forms that narrow a UTF-16 manifest's code units, each where the processor has it.
enum class Narrowing { plain, sse2, avx2 };
// Every form, whether or not this build and this processor have it, for whatever tries each.
inline constexpr Narrowing kNarrowings[] = {Narrowing::plain, Narrowing::sse2, Narrowing::avx2};

// True when this build and this processor can narrow with `narrowing`.
bool narrowing_available(Narrowing narrowing);

// The widest form of narrowing that this build and this processor have.
Narrowing widest_narrowing();

// Reads a manifest's characters in blocks, as the scanner's rules see them: the bytes as they
// stand, or, where the manifest starts with a UTF-16 byte order mark (FF FE or FE FF), its
// code units after the mark, each narrowed to one byte, so that every rule, and every kernel,
// sees the text alone. Where a mark is not found, the stream's bytes are the block's.
class ManifestReader {
public:
    // What one read gave: the characters stored, and whether the input ended with them.
    struct Read {
        std::size_t length;
        bool ended;
    };

    // Reads `input`, from its start, narrowing UTF-16 with `narrowing` (tests choose it).
    explicit ManifestReader(std::FILE* input, Narrowing narrowing = widest_narrowing())
        : input_(input), narrowing_(narrowing) {}

    // Stores up to `size` characters at `block`, which has `room` bytes for the code units it
    // narrows in place, at least two; fewer only where the input ends or, for UTF-16, where the
    // units of `size` characters would not fit in `room`. A read error ends the input as the
    // end of the file does; the caller asks the stream afterwards which it was.
    Read read(unsigned char* block, std::size_t size, std::size_t room);

private:
    // How the manifest's bytes stand for characters: found out by the first read.
    enum class Encoding { unknown, bytes, utf16_little_endian, utf16_big_endian };

    // Looks at the first two bytes for a mark, then reads the first block.
    Read read_first(unsigned char* block, std::size_t size, std::size_t room);
    // The next block in each encoding.
    Read read_bytes(unsigned char* block, std::size_t size);
    Read read_units(unsigned char* block, std::size_t size, std::size_t room);

    std::FILE* input_;
    // How code units are narrowed: one of the forms that narrowing_available allows.
    [[maybe_unused]] Narrowing narrowing_;
    Encoding encoding_ = Encoding::unknown;
};
