/*
 * Compares, prints and numbers file names on the path's native string, whose characters are single
 * bytes or UTF-16 units depending on the platform. The functions share no state, and only printing
 * converts a name to bytes.
 */
#include "FileNames.h"

#include <cstdint>

namespace svfcheck {

namespace {

using NativeString = std::filesystem::path::string_type;

// The bytes of a name in the platform's characters: as they are, or UTF-16 as UTF-8.
template <typename String> std::string bytesOf(const String& text)
{
    if constexpr (sizeof(typename String::value_type) == 1) {
        return std::string(text.begin(), text.end());
    } else {
        std::string bytes;
        const auto byte = [&bytes](std::uint32_t value) { bytes.push_back(static_cast<char>(value)); };
        for (std::size_t at = 0; at < text.size(); ++at) {
            std::uint32_t code = static_cast<std::uint16_t>(text[at]);
            const bool highSurrogate = code >= 0xD800 && code < 0xDC00;
            // The bound keeps a high surrogate at the very end from reading past the text;
            // unpaired, it falls through to the three-byte form below.
            if (highSurrogate && at + 1 < text.size()) {
                const std::uint32_t next = static_cast<std::uint16_t>(text[at + 1]);
                if (next >= 0xDC00 && next < 0xE000) {
                    // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below
                    // as F0 9F 98 80.
                    code = 0x10000 + ((code - 0xD800) << 10) + (next - 0xDC00);
                    ++at;
                }
            }
            if (code < 0x80) {
                byte(code);
            } else if (code < 0x800) {
                byte(0xC0 | code >> 6);
                byte(0x80 | (code & 0x3F));
            } else if (code < 0x10000) {
                byte(0xE0 | code >> 12);
                byte(0x80 | (code >> 6 & 0x3F));
                byte(0x80 | (code & 0x3F));
            } else {
                byte(0xF0 | code >> 18);
                byte(0x80 | (code >> 12 & 0x3F));
                byte(0x80 | (code >> 6 & 0x3F));
                byte(0x80 | (code & 0x3F));
            }
        }
        return bytes;
    }
}

} // namespace

bool spells(const std::filesystem::path& name, std::string_view text)
{
    const NativeString& native = name.native();
    // Equal sizes also keep native[at] within bounds in the loop.
    if (native.size() != text.size()) {
        return false;
    }
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (native[at] != static_cast<NativeString::value_type>(text[at])) {
            return false;
        }
    }
    return true;
}

std::string printedName(const std::filesystem::path& name)
{
    return bytesOf(name.native());
}

std::filesystem::path partFileName(const std::filesystem::path& output, int part)
{
    // In the platform's own characters, so that a name outside any code page stays whole.
    NativeString name = output.native();
    const NativeString::size_type firstDot = name.find('.');
    // Part 2 of "a.b.svf" becomes "a2.b.svf", and of "out" becomes "2out". The sum is a single
    // digit only for parts 1 to 9.
    name.insert(firstDot == NativeString::npos ? 0 : firstDot, 1,
                static_cast<NativeString::value_type>('0' + part));
    return name;
}

} // namespace svfcheck
