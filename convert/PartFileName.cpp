#include "convert/PartFileName.h"

#include <string>

namespace convert {

std::filesystem::path partFileName(const std::filesystem::path& pattern, int partNumber)
{
    // Works on the platform's own characters, so a name outside any code page is kept whole.
    using String = std::filesystem::path::string_type;
    const String& text = pattern.native();
    const String::size_type firstDot = text.find('.');
    const String::size_type split = firstDot == String::npos ? 0 : firstDot;
    String number;
    for (const char digit : std::to_string(partNumber)) {
        number.push_back(static_cast<String::value_type>(digit));
    }
    return text.substr(0, split) + number + text.substr(split);
}

} // namespace convert
