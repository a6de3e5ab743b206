#pragma once

#include <concepts>
#include <cstdint>

// What each instruction set's file (masks_sse2.cpp, masks_avx2.cpp, masks_avx512.cpp,
// masks_neon.cpp) supplies to the fast path: operations on a chunk's 64 bytes in its vector
// registers, and nothing of what the fast path decides, which block_mask_loops.h states once.
// Bytes are a chunk's bytes as the registers hold them, Marks one truth per byte of a chunk,
// and Noted a running union of marks, which starts as Noted{}, holds none and can be held in
// a register across a block. The file instantiates the shared walks inside functions compiled
// for its instruction set, so that these are inlined there and nowhere else.

// What a look at a group of kGroupSize bytes tells.
struct GroupLook {
    bool quote;
    bool ctrl_z;
};

// An instruction set's primitives, as its file's class supplies them.
template <class P>
concept MaskPrimitives = requires(const P& primitives, const unsigned char* at, const typename P::Bytes& bytes,
                                  const typename P::Marks& marks, typename P::Noted& noted) {
    // The 64 bytes from `at`, which is 64-byte aligned, and from any `at`.
    { primitives.load(at) } -> std::same_as<typename P::Bytes>;
    { primitives.load_unaligned(at) } -> std::same_as<typename P::Bytes>;
    // Where a byte equals the one given, and where is_identifier_char holds.
    { primitives.equal(bytes, static_cast<unsigned char>(0)) } -> std::same_as<typename P::Marks>;
    { primitives.identifier_chars(bytes) } -> std::same_as<typename P::Marks>;
    // Where both marks are set, and where the first one alone is.
    { primitives.both(marks, marks) } -> std::same_as<typename P::Marks>;
    { primitives.first_only(marks, marks) } -> std::same_as<typename P::Marks>;
    // The marks as a mask, bit b for byte b, and whether there is any.
    { primitives.bits(marks) } -> std::same_as<std::uint64_t>;
    { primitives.any(marks) } -> std::same_as<bool>;
    // Adds the marks to `noted`, and whether `noted` holds any.
    primitives.note(noted, marks);
    { primitives.any_noted(noted) } -> std::same_as<bool>;
    // Whether the kGroupSize bytes from `at`, 64-byte aligned, hold a quote and a Ctrl-Z: one
    // pass over them at the speed of the widest loads.
    { primitives.look_at_group(at) } -> std::same_as<GroupLook>;
};
