// The converter's entry routine.
#pragma once

#include "convert/RunOutcome.h"

#include <filesystem>
#include <vector>

namespace convert {

// Runs the converter on the arguments after the program name: IMAGE OUTPUT converts the whole
// image, IMAGE OUTPUT /N splits it; --help (-h) or --version alone asks for the help or the
// version. Any other count of arguments does nothing.
RunOutcome runConverter(const std::vector<std::filesystem::path>& arguments);

} // namespace convert
