/*
 * Switches standard input to binary mode, because text mode would turn CR LF into LF and end at
 * Ctrl-Z; a failed switch gives nullptr.
 */
#include "StandardInput.h"

#include <fcntl.h>
#include <io.h>

namespace svfcheck {

std::FILE* binaryStandardInput()
{
    return _setmode(_fileno(stdin), _O_BINARY) == -1 ? nullptr : stdin;
}

} // namespace svfcheck
