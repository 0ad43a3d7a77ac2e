// The program's arguments as the platform hands them over.
#pragma once

#include <filesystem>
#include <vector>

namespace img2svf {

// The arguments after the program name, each as a path in the platform's own form, so a name
// reaches the file system exactly as the user typed it.
std::vector<std::filesystem::path> commandLineArguments(int argc, char** argv);

} // namespace img2svf
