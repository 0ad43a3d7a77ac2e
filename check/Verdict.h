// The one line svfcheck prints about a file.
#pragma once

#include "SvfFileReader.h"

#include <filesystem>
#include <string>

namespace svfcheck {

// The verdict on the file `svfName`, ending in a line feed. `comparedWith` names what the
// file was compared with ("the image", "part 2 of 3 of the image"), empty when nothing was.
std::string verdict(const std::filesystem::path& svfName, const Report& report,
                    const std::string& comparedWith);

// The verdict on a complete whole-image file found where a split set has a part file.
std::string notAPartVerdict(const std::filesystem::path& svfName, const Report& report);

// The line for a part of a split set that is not there.
std::string missingVerdict(const std::filesystem::path& svfName);

} // namespace svfcheck
