/*
 * Both public functions pass their text byte by byte through appendEscaped, which adds one to four
 * printable characters for each.
 */
#include "EscapedText.h"

namespace svfcheck {

namespace {

void appendEscaped(std::string& result, char character)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    // A plain char may be signed; as an unsigned byte, 0xE9 gives the digit indexes 14 and 9,
    // never a negative one.
    const auto byte = static_cast<unsigned char>(character);
    switch (character) {
    case '\\':
        result += "\\\\";
        break;
    case '"':
        result += "\\\"";
        break;
    case '\r':
        result += "\\r";
        break;
    case '\n':
        result += "\\n";
        break;
    case '\t':
        result += "\\t";
        break;
    default:
        if (byte >= 0x20 && byte < 0x7F) {
            result += character;
        } else {
            result += "\\x";
            result += hexDigits[byte >> 4];
            result += hexDigits[byte & 0xF];
        }
        break;
    }
}

} // namespace

std::string escaped(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (const char character : text) {
        appendEscaped(result, character);
    }
    return result;
}

std::string quoted(std::string_view text, std::size_t shownLength)
{
    std::string result = "\"";
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Tested before a character goes in, so no escape is cut in half. The size includes the
        // opening quote: with 60, the cut comes once 60 or more escaped characters stand.
        if (result.size() > shownLength) {
            return result + "\"...";
        }
        appendEscaped(result, text[at]);
    }
    return result + "\"";
}

} // namespace svfcheck
