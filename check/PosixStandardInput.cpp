#include "StandardInput.h"

namespace svfcheck {

// POSIX streams never translate line ends.
std::FILE* binaryStandardInput()
{
    return stdin;
}

} // namespace svfcheck
