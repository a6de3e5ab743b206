#include "manifest_reader.h"

#include <algorithm>
#include <cstdint>

#if defined(MKQV_SSE2_MASKS)
#include <emmintrin.h>
#endif
#if defined(MKQV_AVX2_MASKS)
#include <immintrin.h>
#endif

namespace {

// A code unit's character: an ASCII unit is itself, every other one kBeyondAscii.
constexpr unsigned char narrowed(std::uint16_t unit) {
    return static_cast<unsigned char>(std::min<std::uint16_t>(unit, kBeyondAscii));
}

// Bytes of one UTF-16 code unit.
constexpr std::size_t kUnitSize = 2;

// Narrows the units at `units` into characters at `text`, a step of `Units::kStep` at a time, as
// `narrowed` does each: unit - (unit -sat kBeyondAscii) is the smaller of the two, which packs
// into a byte unsaturated. Each step loads its units before it stores their characters, which
// in place stand before every unit still to load. Returns the units narrowed, a multiple of the
// step. `Units` is an instruction set's primitives, whose entry point below inlines them all;
// each holds its registers in a struct `Half`, which this loop, compiled for no set, may pass.
template <class Units, bool kBigEndian>
std::size_t narrow_steps(const unsigned char* units, std::size_t count, unsigned char* text) {
    std::size_t done = 0;
    for (; count - done >= Units::kStep; done += Units::kStep) {
        typename Units::Half halves[2] = {Units::load(units + kUnitSize * done),
                                          Units::load(units + kUnitSize * done + Units::kStep)};
        for (typename Units::Half& half : halves) {
            if constexpr (kBigEndian) {
                half = Units::swap_bytes(half);
            }
            half = Units::at_most_beyond_ascii(half);
        }
        Units::store_packed(text + done, halves[0], halves[1]);
    }
    return done;
}

#if defined(MKQV_SSE2_MASKS)
#define MKQV_SSE2 [[gnu::target("sse2")]]
// 16 units a step, in two registers of eight. Compiled for SSE2 alone, which a 32-bit x86 build
// runs only where the processor has it.
struct Sse2Units {
    static constexpr std::size_t kStep = 16;
    struct Half {
        __m128i units;
    };
    MKQV_SSE2 static Half load(const unsigned char* at) {
        return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))};
    }
    MKQV_SSE2 static Half swap_bytes(Half half) {
        return {_mm_or_si128(_mm_slli_epi16(half.units, 8), _mm_srli_epi16(half.units, 8))};
    }
    MKQV_SSE2 static Half at_most_beyond_ascii(Half half) {
        return {_mm_sub_epi16(half.units, _mm_subs_epu16(half.units, _mm_set1_epi16(kBeyondAscii)))};
    }
    MKQV_SSE2 static void store_packed(unsigned char* at, Half first, Half second) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_packus_epi16(first.units, second.units));
    }
};

template <bool kBigEndian>
[[gnu::target("sse2"), gnu::flatten]] std::size_t narrow_sse2(const unsigned char* units, std::size_t count,
                                                              unsigned char* text) {
    return narrow_steps<Sse2Units, kBigEndian>(units, count, text);
}
#endif

#if defined(MKQV_AVX2_MASKS)
#define MKQV_AVX2 [[gnu::target("avx2")]]
// 32 units a step, in two registers of 16; a pack works within each 128-bit lane, so the two
// lanes' middle quarters trade places after it.
struct Avx2Units {
    static constexpr std::size_t kStep = 32;
    struct Half {
        __m256i units;
    };
    MKQV_AVX2 static Half load(const unsigned char* at) {
        return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))};
    }
    MKQV_AVX2 static Half swap_bytes(Half half) {
        return {_mm256_or_si256(_mm256_slli_epi16(half.units, 8), _mm256_srli_epi16(half.units, 8))};
    }
    MKQV_AVX2 static Half at_most_beyond_ascii(Half half) {
        return {_mm256_sub_epi16(half.units, _mm256_subs_epu16(half.units, _mm256_set1_epi16(kBeyondAscii)))};
    }
    MKQV_AVX2 static void store_packed(unsigned char* at, Half first, Half second) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(first.units, second.units), 0xD8));
    }
};

template <bool kBigEndian>
[[gnu::target("avx2"), gnu::flatten]] std::size_t narrow_avx2(const unsigned char* units, std::size_t count,
                                                              unsigned char* text) {
    return narrow_steps<Avx2Units, kBigEndian>(units, count, text);
}
#endif

// The units that the vector forms narrowed, the widest that this build and this processor
// have first.
template <bool kBigEndian>
std::size_t narrow_vectors([[maybe_unused]] const unsigned char* units, [[maybe_unused]] std::size_t count,
                           [[maybe_unused]] unsigned char* text, [[maybe_unused]] Narrowing vectors) {
    std::size_t done = 0;
#if defined(MKQV_AVX2_MASKS)
    if (vectors == Narrowing::avx2) {
        done = narrow_avx2<kBigEndian>(units, count, text);
    }
#endif
#if defined(MKQV_SSE2_MASKS)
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
#if defined(MKQV_SSE2_MASKS)
        return cpu_has_sse2();
#else
        return false;
#endif
    case Narrowing::avx2:
#if defined(MKQV_AVX2_MASKS)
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
