#include "DataPairs.h"

#include "HexDigits.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace svfcheck {

namespace {

std::uint64_t load64(const char* bytes)
{
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Whether `pair` holds pairText with any four bytes in place of its digits; five overlapping
// 8-byte loads cover the 39 bytes.
bool isPairText(const char* pair)
{
    static constexpr unsigned char digitMaskBytes[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    const std::uint64_t digitMask = load64(reinterpret_cast<const char*>(digitMaskBytes));
    const std::uint64_t differences =
        (load64(pair) ^ load64(pairText)) | ((load64(pair + 8) ^ load64(pairText + 8)) & digitMask) |
        (load64(pair + 16) ^ load64(pairText + 16)) | (load64(pair + 24) ^ load64(pairText + 24)) |
        (load64(pair + pairSize - 8) ^ load64(pairText + pairSize - 8));
    return differences == 0;
}

#if defined(__SSE2__)

// Eight pairs at a time. Two 16-byte loads cover the first 32 bytes of a pair and an 8-byte
// one its last 8, which keeps the scalar ports busy beside the vector ones; the digits of four
// pairs, the last four bytes of each first load, are gathered into one vector.
constexpr std::size_t group = 8;
static_assert(pairDigitsAt == 12 && pairSize > 32 && pairSize <= 40);

struct PairTemplate {
    __m128i first;
    __m128i second;
    __m128i digitLanes; // of the first load
    std::uint64_t last;
};

__m128i load128(const char* bytes)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

PairTemplate pairTemplate()
{
    return PairTemplate{load128(pairText), load128(pairText + 16), _mm_set_epi32(-1, 0, 0, 0),
                        load64(pairText + pairSize - 8)};
}

// All ones where the first 32 bytes of the pair at `pair` are its fixed text, the digits left
// out; its first 16 bytes go to `first`. How its last 8 bytes differ is or'ed into `last`.
__m128i fixedTextAt(const char* pair, const PairTemplate& shape, __m128i& first, std::uint64_t& last)
{
    first = load128(pair);
    const __m128i firstFits = _mm_or_si128(_mm_cmpeq_epi8(first, shape.first), shape.digitLanes);
    const __m128i secondFits = _mm_cmpeq_epi8(load128(pair + 16), shape.second);
    last |= load64(pair + pairSize - 8) ^ shape.last;
    return _mm_and_si128(firstFits, secondFits);
}

// The digits of four pairs, from the first 16 bytes of each.
__m128i digitsOf(__m128i a, __m128i b, __m128i c, __m128i d)
{
    return _mm_unpackhi_epi64(_mm_unpackhi_epi32(a, b), _mm_unpackhi_epi32(c, d));
}

// All ones where a byte is an upper-case hexadecimal digit.
__m128i hexDigitLanes(__m128i digits)
{
    const __m128i decimal = _mm_sub_epi8(digits, _mm_set1_epi8('0'));
    const __m128i letter = _mm_sub_epi8(digits, _mm_set1_epi8('A'));
    return _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(decimal, _mm_set1_epi8(9)), decimal),
                        _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter));
}

// The digits of eight words as the file writes them, the first four words in `low`.
void digitsOfWords(const std::uint16_t* words, __m128i& low, __m128i& high)
{
    const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    const __m128i nibble = _mm_set1_epi16(0x0F00);
    // Each word's first digit pair in a 16-bit lane, first digit in the low byte; then its second.
    const __m128i digits12 = _mm_or_si128(_mm_srli_epi16(value, 12), _mm_and_si128(value, nibble));
    const __m128i digits34 = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(value, 4), _mm_set1_epi16(0x000F)),
                                          _mm_and_si128(_mm_slli_epi16(value, 8), nibble));
    const auto ascii = [](__m128i nibbles) {
        const __m128i pastNine = _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8(7));
        return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), pastNine);
    };
    low = ascii(_mm_unpacklo_epi16(digits12, digits34));
    high = ascii(_mm_unpackhi_epi16(digits12, digits34));
}

// How many whole groups of pairs at `text`, of the `count` pairs there, hold their fixed text and
// digits that `digitsFit` accepts: it takes the group's index and the digits of its two halves
// and returns all ones where they fit.
template <typename DigitsFit> std::size_t groupsAt(const char* text, std::size_t count, DigitsFit digitsFit)
{
    const PairTemplate shape = pairTemplate();
    std::size_t groups = 0;
    for (; groups < count / group; ++groups) {
        const char* pair = text + groups * group * pairSize;
        std::uint64_t last = 0;
        __m128i a;
        __m128i b;
        __m128i c;
        __m128i d;
        __m128i fits = fixedTextAt(pair, shape, a, last);
        fits = _mm_and_si128(fits, fixedTextAt(pair + pairSize, shape, b, last));
        fits = _mm_and_si128(fits, fixedTextAt(pair + 2 * pairSize, shape, c, last));
        fits = _mm_and_si128(fits, fixedTextAt(pair + 3 * pairSize, shape, d, last));
        const __m128i firstDigits = digitsOf(a, b, c, d);
        fits = _mm_and_si128(fits, fixedTextAt(pair + 4 * pairSize, shape, a, last));
        fits = _mm_and_si128(fits, fixedTextAt(pair + 5 * pairSize, shape, b, last));
        fits = _mm_and_si128(fits, fixedTextAt(pair + 6 * pairSize, shape, c, last));
        fits = _mm_and_si128(fits, fixedTextAt(pair + 7 * pairSize, shape, d, last));
        fits = _mm_and_si128(fits, digitsFit(groups, firstDigits, digitsOf(a, b, c, d)));
        if (_mm_movemask_epi8(fits) != 0xFFFF || last != 0) {
            break;
        }
    }
    return groups * group;
}

std::size_t leadingDataPairs(const char* text, std::size_t count)
{
    return groupsAt(text, count, [](std::size_t, __m128i low, __m128i high) {
        return _mm_and_si128(hexDigitLanes(low), hexDigitLanes(high));
    });
}

std::size_t leadingPairsOfWords(const char* text, std::size_t count, const std::uint16_t* words)
{
    return groupsAt(text, count, [words](std::size_t index, __m128i low, __m128i high) {
        __m128i wantedLow;
        __m128i wantedHigh;
        digitsOfWords(words + index * group, wantedLow, wantedHigh);
        return _mm_and_si128(_mm_cmpeq_epi8(low, wantedLow), _mm_cmpeq_epi8(high, wantedHigh));
    });
}

#else

// Without SSE2, the pair-by-pair loop does it all.
std::size_t leadingDataPairs(const char*, std::size_t)
{
    return 0;
}

std::size_t leadingPairsOfWords(const char*, std::size_t, const std::uint16_t*)
{
    return 0;
}

#endif

} // namespace

std::optional<std::uint16_t> pairWord(const char* pair)
{
    std::uint16_t word = 0;
    if (!isPairText(pair) || !parseHex4(pair + pairDigitsAt, word)) {
        return std::nullopt;
    }
    return word;
}

std::size_t dataPairsAt(const char* text, std::size_t count)
{
    std::size_t pairs = leadingDataPairs(text, count);
    while (pairs < count && pairWord(text + pairs * pairSize)) {
        ++pairs;
    }
    return pairs;
}

std::size_t pairsOfWordsAt(const char* text, std::size_t count, const std::uint16_t* words)
{
    std::size_t pairs = leadingPairsOfWords(text, count, words);
    while (pairs < count && pairWord(text + pairs * pairSize) == words[pairs]) {
        ++pairs;
    }
    return pairs;
}

} // namespace svfcheck
