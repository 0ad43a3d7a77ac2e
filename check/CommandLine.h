// What svfcheck's command line asks for.
#pragma once

#include "ImageExpectation.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace svfcheck {

// The usage lines, printed alone for a command line that asks for nothing sensible.
extern const char usage[];
// What --help prints after the usage lines.
extern const char help[];

struct Request {
    enum class Action { Check, Help, Version };
    Action action = Action::Check;
    std::filesystem::path svfName; // FILE.svf, "-" for standard input; OUTPUT of a split set
    std::optional<std::filesystem::path> imageName;
    std::optional<PartSelection> part; // K/N: one part of a split run
    std::optional<int> setPartCount;   // /N: every part of an N-way split run
    const char* problem = nullptr;     // the message, when the command line asks for nothing sensible
};

// Reads the options and operands that follow the program name; "--" ends the options, help
// wins over the version.
Request parseCommandLine(const std::vector<std::filesystem::path>& arguments);

} // namespace svfcheck
