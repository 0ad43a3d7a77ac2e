// The names of the files svfcheck reads: as the command line spells them, as a verdict prints
// them, and as a split run numbers its parts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace svfcheck {

// Whether `name` is exactly `text`, character for character (`text` is ASCII).
bool spells(const std::filesystem::path& name, std::string_view text);

// The bytes of `name` as a verdict prints them, before escaping: the name's own bytes, or on a
// platform that names files in UTF-16, their UTF-8 (a lone surrogate as its own three bytes).
std::string printedName(const std::filesystem::path& name);

// The name of part `part` (1 to 9) of a split run that writes OUTPUT `output`: the part number
// goes in before the first dot anywhere in it, or in front when there is none, as img2svf
// names them.
std::filesystem::path partFileName(const std::filesystem::path& output, int part);

} // namespace svfcheck
