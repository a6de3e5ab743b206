#pragma once

// The classes of the identifier characters that the AVX2 and AVX-512 primitives look up with
// byte shuffles, by a byte's low and its high four bits, ANDing the two answers: a byte is an
// identifier character where they share a bit. The classes are four rectangles of that table:
// the digits (high 3, low 0 to 9), A to O and a to o (high 4 and 6, low 1 to 15), P to Z and
// p to z (high 5 and 7, low 0 to 10), and the hyphen (high 2, low 13). A byte from 0x80 up has no class: its
// high half finds nothing, and its low half too, since a look-up by a byte with the top bit set
// gives zero; so the byte itself serves as the low half's index.
struct NibbleClasses {
    static constexpr int kDigit = 0, kAToO = 1, kPToZ = 2, kHyphen = 3;

    // The classes by the low half of a byte, and by its high half.
    static constexpr char by_low(int low) {
        return static_cast<char>((low <= 9) << kDigit | (low >= 1) << kAToO | (low <= 10) << kPToZ |
                                 (low == 13) << kHyphen);
    }
    static constexpr char by_high(int high) {
        return static_cast<char>(high == 2                ? 1 << kHyphen
                                 : high == 3              ? 1 << kDigit
                                 : high == 4 || high == 6 ? 1 << kAToO
                                 : high == 5 || high == 7 ? 1 << kPToZ
                                                          : 0);
    }
};
