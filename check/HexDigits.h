// The four upper-case hexadecimal digits of a 16-bit scan value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace svfcheck {

// The value of each byte as an upper-case hexadecimal digit, or notADigit: a flag bit, so that
// four values or'ed together tell at once whether any is not a digit.
constexpr unsigned notADigit = 0x10;
constexpr std::array<std::uint8_t, 256> makeDigitValues()
{
    std::array<std::uint8_t, 256> values{};
    for (std::uint8_t& value : values) {
        value = notADigit;
    }
    for (int digit = 0; digit < 10; ++digit) {
        values[static_cast<std::size_t>('0' + digit)] = static_cast<std::uint8_t>(digit);
    }
    for (int digit = 0; digit < 6; ++digit) {
        values[static_cast<std::size_t>('A' + digit)] = static_cast<std::uint8_t>(10 + digit);
    }
    return values;
}
constexpr std::array<std::uint8_t, 256> digitValues = makeDigitValues();

inline bool isDigit(char character)
{
    return digitValues[static_cast<unsigned char>(character)] != notADigit;
}

// The value of the four digits at `digits`, high digit first; false when one is not a digit.
inline bool parseHex4(const char* digits, std::uint16_t& value)
{
    const unsigned d0 = digitValues[static_cast<unsigned char>(digits[0])];
    const unsigned d1 = digitValues[static_cast<unsigned char>(digits[1])];
    const unsigned d2 = digitValues[static_cast<unsigned char>(digits[2])];
    const unsigned d3 = digitValues[static_cast<unsigned char>(digits[3])];
    if (((d0 | d1 | d2 | d3) & notADigit) != 0) {
        return false;
    }
    value = static_cast<std::uint16_t>(d0 << 12 | d1 << 8 | d2 << 4 | d3);
    return true;
}

} // namespace svfcheck
