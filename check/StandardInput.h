// Standard input as svfcheck reads an SVF file from it.
#pragma once

#include <cstdio>

namespace svfcheck {

// Standard input, set to deliver its bytes exactly as they come: a platform that translates
// line ends in text mode would turn every CR LF into LF.
std::FILE* binaryStandardInput();

} // namespace svfcheck
