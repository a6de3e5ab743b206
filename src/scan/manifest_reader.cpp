#include "scan/manifest_reader.h"

#include <algorithm>
#include <cstdint>

#if defined(MKQV_SSE2_KERNEL)
#include <emmintrin.h>
#endif
#if defined(MKQV_AVX2_KERNEL)
#include <immintrin.h>
#endif

namespace {

// A code unit's character: an ASCII unit is itself, every other one kBeyondAscii.
constexpr unsigned char narrowed(std::uint16_t unit) {
    return static_cast<unsigned char>(std::min<std::uint16_t>(unit, kBeyondAscii));
}

// Bytes of one UTF-16 code unit.
constexpr std::size_t kUnitSize = 2;

#if defined(MKQV_SSE2_KERNEL)
// Narrows 16 units a step, as `narrowed` does each: unit - (unit -sat kBeyondAscii) is the
// smaller of the two, which packs into a byte unsaturated. Each step loads its units before it
// stores their characters, which in place stand before every unit still to load. Returns the
// units narrowed, a multiple of 16. Compiled for SSE2 alone, which a 32-bit x86 build runs
// only where the processor has it.
template <bool kBigEndian>
[[gnu::target("sse2")]] std::size_t narrow_sse2(const unsigned char* units, std::size_t count, unsigned char* text) {
    const __m128i beyond = _mm_set1_epi16(kBeyondAscii);
    std::size_t done = 0;
    for (; count - done >= 16; done += 16) {
        __m128i halves[2] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(units + kUnitSize * done)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + kUnitSize * done + 16))};
        for (__m128i& half : halves) {
            if constexpr (kBigEndian) {
                half = _mm_or_si128(_mm_slli_epi16(half, 8), _mm_srli_epi16(half, 8));
            }
            half = _mm_sub_epi16(half, _mm_subs_epu16(half, beyond));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text + done), _mm_packus_epi16(halves[0], halves[1]));
    }
    return done;
}
#endif

#if defined(MKQV_AVX2_KERNEL)
// As narrow_sse2, 32 units a step; a pack works within each 128-bit lane, so the two lanes'
// middle quarters trade places after it. Each form holds its whole loop: a loop shared by both,
// compiled for no instruction set, would pass the vectors to and from the primitives that a
// build without inlining (Debug) leaves out of line, and GCC passes a 256-bit vector one way in
// a function compiled for AVX2 and another in one compiled for none.
template <bool kBigEndian>
[[gnu::target("avx2")]] std::size_t narrow_avx2(const unsigned char* units, std::size_t count, unsigned char* text) {
    const __m256i beyond = _mm256_set1_epi16(kBeyondAscii);
    std::size_t done = 0;
    for (; count - done >= 32; done += 32) {
        __m256i halves[2] = {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + kUnitSize * done)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + kUnitSize * done + 32))};
        for (__m256i& half : halves) {
            if constexpr (kBigEndian) {
                half = _mm256_or_si256(_mm256_slli_epi16(half, 8), _mm256_srli_epi16(half, 8));
            }
            half = _mm256_sub_epi16(half, _mm256_subs_epu16(half, beyond));
        }
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(halves[0], halves[1]), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(text + done), packed);
    }
    return done;
}
#endif

// The units that the vector forms narrowed, the widest that this build and this processor
// have first.
template <bool kBigEndian>
std::size_t narrow_vectors([[maybe_unused]] const unsigned char* units, [[maybe_unused]] std::size_t count,
                           [[maybe_unused]] unsigned char* text, [[maybe_unused]] Narrowing vectors) {
    std::size_t done = 0;
#if defined(MKQV_AVX2_KERNEL)
    if (vectors == Narrowing::avx2) {
        done = narrow_avx2<kBigEndian>(units, count, text);
    }
#endif
#if defined(MKQV_SSE2_KERNEL)
    if (vectors != Narrowing::plain) {
        done += narrow_sse2<kBigEndian>(units + kUnitSize * done, count - done, text + done);
    }
#endif
    return done;
}

// Narrows `count` units at `units` into characters at `text`, which may be `units` itself:
// the character of a unit is stored no later than where that unit began.
template <bool kBigEndian>
void narrow(const unsigned char* units, std::size_t count, unsigned char* text, Narrowing vectors) {
    for (std::size_t i = narrow_vectors<kBigEndian>(units, count, text, vectors); i < count; ++i) {
        const unsigned first = units[kUnitSize * i];
        const unsigned second = units[kUnitSize * i + 1];
        text[i] = narrowed(static_cast<std::uint16_t>(kBigEndian ? first << 8 | second : second << 8 | first));
    }
}

}  // namespace

bool narrowing_available(Narrowing narrowing) {
    switch (narrowing) {
    case Narrowing::plain:
        return true;
    case Narrowing::sse2:
#if defined(MKQV_SSE2_KERNEL)
        return cpu_has_sse2();
#else
        return false;
#endif
    case Narrowing::avx2:
#if defined(MKQV_AVX2_KERNEL)
        return cpu_has_avx2();
#else
        return false;
#endif
    }
    return false;
}

Narrowing widest_narrowing() {
    for (const Narrowing narrowing : {Narrowing::avx2, Narrowing::sse2}) {
        if (narrowing_available(narrowing)) {
            return narrowing;
        }
    }
    return Narrowing::plain;
}

ManifestReader::Read ManifestReader::read(unsigned char* block, std::size_t size, std::size_t room) {
    switch (encoding_) {
    case Encoding::unknown:
        return read_first(block, size, room);
    case Encoding::bytes:
        return read_bytes(block, size);
    case Encoding::utf16_little_endian:
    case Encoding::utf16_big_endian:
        break;
    }
    return read_units(block, size, room);
}

// The stream keeps one byte pushed back, and the mark is two: its first byte goes into the
// block where it is none, so that the block is what one read of `size` bytes would give.
ManifestReader::Read ManifestReader::read_first(unsigned char* block, std::size_t size, std::size_t room) {
    const int first = std::getc(input_);
    if (first == 0xFF || first == 0xFE) {
        const int second = std::getc(input_);
        if (second == (first == 0xFF ? 0xFE : 0xFF)) {
            encoding_ = first == 0xFF ? Encoding::utf16_little_endian : Encoding::utf16_big_endian;
            return read_units(block, size, room);
        }
        if (second != EOF) {
            std::ungetc(second, input_);
        }
    }
    encoding_ = Encoding::bytes;
    if (first == EOF) {
        return {0, true};
    }
    block[0] = static_cast<unsigned char>(first);
    const Read rest = size > 1 ? read_bytes(block + 1, size - 1) : Read{0, false};
    return {rest.length + 1, rest.ended};
}

ManifestReader::Read ManifestReader::read_bytes(unsigned char* block, std::size_t size) {
    const std::size_t length = std::fread(block, 1, size, input_);
    return {length, length < size && (std::feof(input_) || std::ferror(input_))};
}

// fread comes back short only at the end of the input or at an error, even from a pipe that
// is written a byte at a time, so a block never ends inside a unit but where the input does:
// a lone last byte is no character.
ManifestReader::Read ManifestReader::read_units(unsigned char* block, std::size_t size, std::size_t room) {
    const std::size_t wanted = kUnitSize * std::min(size, room / kUnitSize);
    const std::size_t length = std::fread(block, 1, wanted, input_);
    const std::size_t count = length / kUnitSize;
    if (encoding_ == Encoding::utf16_big_endian) {
        narrow<true>(block, count, block, narrowing_);
    } else {
        narrow<false>(block, count, block, narrowing_);
    }
    return {count, length < wanted && (std::feof(input_) || std::ferror(input_))};
}
