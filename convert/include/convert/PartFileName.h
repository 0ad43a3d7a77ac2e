// Names of the part files of a split run.
#pragma once

#include <filesystem>

namespace convert {

// The name of part `partNumber` for the output name `pattern`: the number goes before the first
// dot anywhere in the pattern (a dot in a directory name counts too), or in front of the whole
// pattern when it has no dot. "a.b.svf" gives "a1.b.svf", "image" gives "1image".
std::filesystem::path partFileName(const std::filesystem::path& pattern, int partNumber);

} // namespace convert
