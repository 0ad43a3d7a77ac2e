// The program's arguments as the platform hands them over.
#pragma once

#include <filesystem>
#include <vector>

namespace platform {

// The arguments after the program name, each as a path in the platform's own form (UTF-16 on
// Windows), so a name reaches the file system exactly as the user typed it.
std::vector<std::filesystem::path> commandLineArguments(int argc, char** argv);

} // namespace platform
