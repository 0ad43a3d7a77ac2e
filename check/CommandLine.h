// What svfcheck's command line asks for.
#pragma once

#include "ImageExpectation.h"

#include <optional>
#include <string>

namespace svfcheck {

// The usage line, printed alone for a command line that asks for nothing sensible.
extern const char usage[];
// What --help prints after the usage line.
extern const char help[];

struct Request {
    enum class Action { Check, Help, Version };
    Action action = Action::Check;
    std::string svfName;
    std::optional<std::string> imageName;
    std::optional<PartSelection> part;
    const char* problem = nullptr; // the message, when the command line asks for nothing sensible
};

// Reads the options and operands; "--" ends the options, help wins over the version.
Request parseCommandLine(int argc, char** argv);

} // namespace svfcheck
