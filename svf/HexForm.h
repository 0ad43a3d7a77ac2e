// Hexadecimal form of scan values: exactly four upper-case digits, zero-padded.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace svf {

// The two digits of every byte value, so a scan value takes two lookups.
struct HexPairTable {
    char digits[256][2];
};

constexpr HexPairTable makeHexPairTable()
{
    constexpr char hexDigits[] = "0123456789ABCDEF";
    HexPairTable table{};
    for (int value = 0; value < 256; ++value) {
        table.digits[value][0] = hexDigits[value >> 4];
        table.digits[value][1] = hexDigits[value & 0xF];
    }
    return table;
}

inline constexpr HexPairTable hexPairs = makeHexPairTable();

// Writes the four digits of `value` to `digits[0..3]`, most significant first.
inline void formatHex4(std::uint16_t value, char* digits)
{
    // Gathered first and stored at once: one store per scan value is what the writer's loop
    // is bound by.
    char four[4];
    std::memcpy(four, hexPairs.digits[value >> 8], 2);
    std::memcpy(four + 2, hexPairs.digits[value & 0xFF], 2);
    std::memcpy(digits, four, 4);
}

#if defined(__SSE2__)
// Writes the four digits of each of the eight words at `littleEndianWords` (two bytes each, the
// low byte first) to `digits[0..31]`, four by four: the nibbles of all eight are turned into
// digits at once.
inline void formatHex4x8(const unsigned char* littleEndianWords, char* digits)
{
    const __m128i nibbleMask = _mm_set1_epi8(0x0F);
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(littleEndianWords));
    const __m128i low = _mm_and_si128(words, nibbleMask);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(words, 4), nibbleMask);
    const auto asDigits = [](__m128i nibbles) {
        // Most significant byte first: the word's bytes lie low byte first.
        nibbles = _mm_or_si128(_mm_slli_epi32(nibbles, 16), _mm_srli_epi32(nibbles, 16));
        const __m128i letters =
            _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('A' - '0' - 10));
        return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
    };
    _mm_storeu_si128(reinterpret_cast<__m128i*>(digits), asDigits(_mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(digits + 16), asDigits(_mm_unpackhi_epi8(high, low)));
}
#endif

} // namespace svf
