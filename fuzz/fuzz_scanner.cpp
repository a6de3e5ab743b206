// Differential fuzz target: the production scanner, with every kernel at several block sizes,
// must find exactly what a deliberately plain reference scanner finds, and every line
// written for those identifiers must be a well-formed rename command with the next number.
// The fast kernels leave a block's last chunks to the plain loop, so each input also runs
// behind padding, with a chunk that holds a quote before the padding or none, and followed by
// enough spaces to keep it off the block's end: behind every length of padding within a chunk
// where the target is started with --every-padding, as the corpus replays are, and otherwise
// behind a few lengths that follow from the input's bytes, so that fuzzing tries many inputs.
// A UTF-16 form of each input, in both byte orders, must give what the reference finds in
// that form's text, narrowed the plain way.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "scan/scanner.h"
#include "write/script_writer.h"

namespace {

using Ids = std::vector<std::string>;

bool is_identifier_char(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// The rules written the most direct way: translate the whole input first, then walk it.
Ids reference_scan(const std::uint8_t* data, std::size_t size) {
    std::string text(data, std::find(data, data + size, 0x1A));
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    Ids found;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i++] != '"') {
            continue;
        }
        std::string candidate;
        while (i < text.size()) {
            const auto c = static_cast<unsigned char>(text[i++]);
            if (candidate.size() == 36) {
                break;
            }
            if (candidate.size() == 8 ? c != '-' : !is_identifier_char(c)) {
                break;
            }
            candidate += static_cast<char>(c);
        }
        if (candidate.size() == 36) {
            found.push_back(candidate);
        }
    }
    return found;
}

// The text of a UTF-16 manifest, its mark and its lone last byte left out, read the plain way:
// each code unit below 0x80 is that character, every other one kBeyondAscii.
std::string reference_narrowed(const std::uint8_t* data, std::size_t size, bool big_endian) {
    std::string text;
    for (std::size_t at = 2; at + 1 < size; at += 2) {
        const unsigned unit = big_endian ? data[at] * 256U + data[at + 1] : data[at + 1] * 256U + data[at];
        text += static_cast<char>(unit < 0x80 ? unit : kBeyondAscii);
    }
    return text;
}

// True where the bytes start with a UTF-16 byte order mark, of either order.
bool starts_with_mark(const std::uint8_t* data, std::size_t size) {
    return size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF));
}

// What the reference finds in a manifest: in its narrowed text where it starts with a UTF-16
// byte order mark, else in its bytes.
Ids reference_manifest_scan(const std::uint8_t* data, std::size_t size) {
    if (!starts_with_mark(data, size)) {
        return reference_scan(data, size);
    }
    const std::string text = reference_narrowed(data, size, data[0] == 0xFE);
    return reference_scan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// A UTF-16 manifest made of the input: each ASCII byte is its own code unit, and each other
// byte b a unit whose two bytes are both b - 0x80, so that a unit beyond ASCII has a quote, a
// CR, a Ctrl-Z or a letter in either byte; a lone last byte follows an input of odd length.
std::string utf16_form(const std::uint8_t* data, std::size_t size, bool big_endian) {
    std::string manifest = big_endian ? "\xfe\xff" : "\xff\xfe";
    for (std::size_t i = 0; i < size; ++i) {
        const auto low = static_cast<char>(data[i] & 0x7F);
        const char high = data[i] < 0x80 ? '\0' : low;
        manifest += big_endian ? std::string{high, low} : std::string{low, high};
    }
    if (size % 2 != 0) {
        manifest += static_cast<char>(data[size - 1]);
    }
    return manifest;
}

// Each scanner and writer is made afresh in static storage: on the stack, where the sanitizers
// mark and unmark every byte of a frame, their blocks would cost more than most scans.
template <class Made, class... Arguments>
Made& made_afresh(Arguments&&... arguments) {
    alignas(Made) static unsigned char storage[sizeof(Made)];
    static_assert(std::is_trivially_destructible_v<Made>, "the object that a new one is made over is never destroyed");
    return *new (storage) Made(std::forward<Arguments>(arguments)...);
}

Ids production_scan(const std::uint8_t* data, std::size_t size, std::size_t block_size, ScanKernel kernel) {
    // A memory stream keeps the fuzzer off the disk; it cannot be empty, /dev/null can.
    std::FILE* stream =
        size > 0 ? fmemopen(const_cast<std::uint8_t*>(data), size, "rb") : std::fopen("/dev/null", "rb");
    if (stream == nullptr) {
        std::abort();
    }
    IdentifierScanner& scanner = made_afresh<IdentifierScanner>(stream, block_size, kernel);
    Ids found;
    IdentifierCursor identifiers;
    while (scanner.next_identifiers(identifiers)) {
        const char* identifier = identifiers.next();
        if (identifier == nullptr) {
            std::abort();  // identifiers handed out without one
        }
        for (; identifier != nullptr; identifier = identifiers.next()) {
            found.emplace_back(identifier, 36);
        }
    }
    if (scanner.next_identifiers(identifiers)) {
        std::abort();  // the end of input must be yielded again
    }
    std::fclose(stream);
    return found;
}

// True when `line` is "rename <36 identifier characters, '-' ninth>.txt <number>.jpg\r\n",
// the number written with at least two digits.
bool is_rename_line(const std::string& line, std::int64_t number) {
    const std::string prefix = "rename ";
    if (line.compare(0, prefix.size(), prefix) != 0 || line.size() < prefix.size() + 36) {
        return false;
    }
    const std::string id = line.substr(prefix.size(), 36);
    for (std::size_t k = 0; k < id.size(); ++k) {
        if (k == 8 ? id[k] != '-' : !is_identifier_char(static_cast<unsigned char>(id[k]))) {
            return false;
        }
    }
    std::string tail = line.substr(prefix.size() + 36);
    std::string digits = std::to_string(number);
    if (digits.size() < 2) {
        digits = "0" + digits;
    }
    return tail == ".txt " + digits + ".jpg\r\n";
}

// The script that a writer leaves once `feed` has handed it its lines.
template <class Feed>
std::string written_script(Feed feed) {
    char* bytes = nullptr;
    std::size_t length = 0;
    std::FILE* script = open_memstream(&bytes, &length);
    if (script == nullptr) {
        std::abort();
    }
    ScriptWriter& writer =
        made_afresh<ScriptWriter>(script, Echo{.stream = stdout, .line_end = LineEnd::lf, .each_line = false});
    if (!feed(writer) || !writer.finish()) {
        std::abort();
    }
    std::fclose(script);
    std::string text(bytes, length);
    std::free(bytes);
    return text;
}

// The script for `ids`, handed over in batches of every size from one up.
std::string script_for(const Ids& ids) {
    std::vector<const char*> identifiers;
    for (const std::string& id : ids) {
        identifiers.push_back(id.c_str());
    }
    return written_script([&identifiers](ScriptWriter& writer) {
        for (std::size_t at = 0, size = 1; at < identifiers.size(); at += size, ++size) {
            IdentifierCursor batch =
                IdentifierCursor::of({identifiers.data() + at, std::min(size, identifiers.size() - at)});
            if (!writer.emit_lines(batch)) {
                return false;
            }
        }
        return true;
    });
}

// The script for the input, with the writer taking what the scanner hands out, as mkqv does.
std::string production_script(const std::uint8_t* data, std::size_t size, ScanKernel kernel) {
    std::FILE* stream =
        size > 0 ? fmemopen(const_cast<std::uint8_t*>(data), size, "rb") : std::fopen("/dev/null", "rb");
    if (stream == nullptr) {
        std::abort();
    }
    IdentifierScanner& scanner = made_afresh<IdentifierScanner>(stream, IdentifierScanner::kMaxBlockSize, kernel);
    std::string text = written_script([&scanner](ScriptWriter& writer) {
        IdentifierCursor identifiers;
        while (scanner.next_identifiers(identifiers)) {
            if (!writer.emit_lines(identifiers)) {
                return false;
            }
        }
        return true;
    });
    std::fclose(stream);
    return text;
}

// Every line is a well-formed rename command with the next number, one for each of `ids`.
void check_lines(const std::string& text, const Ids& ids) {
    std::int64_t expected = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos || !is_rename_line(text.substr(start, end + 1 - start), ++expected)) {
            std::abort();
        }
        start = end + 1;
    }
    if (expected != static_cast<std::int64_t>(ids.size())) {
        std::abort();
    }
}

}  // namespace

// Paddings tried for each input where not every one is.
constexpr std::size_t kPaddingsPerInput = 3;
// True where every input runs behind every padding within a chunk.
bool every_padding = false;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // libFuzzer leaves the flags that start with "--" to the target.
    for (int arg = 1; arg < *argc; ++arg) {
        every_padding = every_padding || std::strcmp((*argv)[arg], "--every-padding") == 0;
    }
    // The echo goes to standard output; the fuzzer's own reports go to standard error.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    return 0;
}

// The input behind `padding` spaces, after a short string where `after_a_string` says so,
// and followed by spaces past the reach of a block's last chunks; a space closes a candidate
// as the end of input does.
std::string padded(const std::uint8_t* data, std::size_t size, std::size_t padding, bool after_a_string) {
    std::string text = after_a_string ? "\"ab\"" : "";
    text.append(padding, ' ');
    text.append(reinterpret_cast<const char*>(data), size);
    text.append(200, ' ');
    return text;
}

// Every kernel at the default block size finds in the input behind `padding` the identifiers
// `expected` that the reference finds in the input: the padding around it changes nothing,
// but for an input that starts with a UTF-16 mark.
void check_padded(const std::uint8_t* data, std::size_t size, const Ids& expected, std::size_t padding,
                  bool after_a_string) {
    const std::string text = padded(data, size, after_a_string ? 44 + padding : padding, after_a_string);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // Behind padding an input's UTF-16 mark is two bytes like any others; without it, the
    // spaces after the input follow it as code units.
    const Ids own = starts_with_mark(data, size) ? reference_manifest_scan(bytes, text.size()) : expected;
    for (ScanKernel kernel : kScanKernels) {
        if (kernel != ScanKernel::portable && scan_kernel_available(kernel) &&
            production_scan(bytes, text.size(), IdentifierScanner::kMaxBlockSize, kernel) != own) {
            std::abort();
        }
    }
}

// FNV-1a of the input: the paddings that it runs behind, the same on every run.
std::uint64_t hash_of(const std::uint8_t* data, std::size_t size) {
    std::uint64_t hash = 0xcbf29ce484222325;
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 0x100000001b3;
    }
    return hash;
}

// The input behind paddings of every length within a chunk, or of a few that its hash picks:
// each pick is a field of its own of the hash, kChunkSize values wide.
static_assert(2 * kPaddingsPerInput * std::bit_width(kChunkSize - 1) <= 64, "the hash holds a field for every pick");
void check_paddings(const std::uint8_t* data, std::size_t size, const Ids& expected) {
    std::uint64_t hash = hash_of(data, size);
    for (const bool after_a_string : {false, true}) {
        if (every_padding) {
            for (std::size_t padding = 0; padding < kChunkSize; ++padding) {
                check_padded(data, size, expected, padding, after_a_string);
            }
            continue;
        }
        for (std::size_t pick = 0; pick < kPaddingsPerInput; ++pick, hash /= kChunkSize) {
            check_padded(data, size, expected, hash % kChunkSize, after_a_string);
        }
    }
}

// The UTF-16 manifest finds what the reference finds in its narrowed text with every kernel
// at each of `blocks`, counted in characters.
void check_utf16_manifest(const std::string& manifest, std::initializer_list<std::size_t> blocks) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(manifest.data());
    const Ids expected = reference_manifest_scan(bytes, manifest.size());
    for (ScanKernel kernel : kScanKernels) {
        for (std::size_t block : blocks) {
            if (scan_kernel_available(kernel) && production_scan(bytes, manifest.size(), block, kernel) != expected) {
                std::abort();
            }
        }
    }
}

// Both UTF-16 forms of the input at a few block sizes, and of the input behind a padding that
// its hash picks, which a short input needs to reach the mask kernels, at the default size.
void check_utf16_forms(const std::uint8_t* data, std::size_t size, std::size_t tiny, std::size_t middle) {
    const std::string padded_input = padded(data, size, hash_of(data, size) % kChunkSize, false);
    for (const bool big_endian : {false, true}) {
        check_utf16_manifest(utf16_form(data, size, big_endian),
                             {tiny, std::size_t{37}, middle, IdentifierScanner::kMaxBlockSize});
        check_utf16_manifest(
            utf16_form(reinterpret_cast<const std::uint8_t*>(padded_input.data()), padded_input.size(), big_endian),
            {IdentifierScanner::kMaxBlockSize});
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Ids expected = reference_manifest_scan(data, size);
    // Boundaries everywhere for short inputs, a spread of block sizes for all of them; a long
    // input's smallest blocks are already `derived`, and it takes a larger one in its place.
    const std::size_t derived = size > 0 ? 1 + data[0] % 61 : 1;
    const std::size_t tiny = size <= 256 ? 1 : derived;
    const std::size_t middle = size <= 256 ? derived : 61 + derived;
    for (ScanKernel kernel : kScanKernels) {
        if (!scan_kernel_available(kernel)) {
            continue;
        }
        for (std::size_t block : {tiny, tiny + 1, tiny + 2, std::size_t{7}, std::size_t{37}, std::size_t{38}, middle,
                                  std::size_t{4096} + derived, IdentifierScanner::kMaxBlockSize}) {
            if (production_scan(data, size, block, kernel) != expected) {
                std::abort();
            }
        }
    }
    check_paddings(data, size, expected);
    check_utf16_forms(data, size, tiny, middle);
    const std::string script = script_for(expected);
    check_lines(script, expected);
    for (ScanKernel kernel : kScanKernels) {
        if (scan_kernel_available(kernel) && production_script(data, size, kernel) != script) {
            std::abort();
        }
    }
    return 0;
}
