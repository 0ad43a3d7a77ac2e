/*
 * Puts the part number before the pattern's first dot, or in front without one: "a.svf" becomes
 * "a1.svf".
 */
#include "PartFileName.h"

namespace img2svf {

std::string partFileName(const std::string& pattern, int partNumber)
{
    const std::string::size_type firstDot = pattern.find('.');
    const std::string::size_type split = firstDot == std::string::npos ? 0 : firstDot;
    return pattern.substr(0, split) + std::to_string(partNumber) + pattern.substr(split);
}

} // namespace img2svf
