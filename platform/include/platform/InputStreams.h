// Streams to read a text from, for a program that reads any kind of file (a FIFO, a device or
// standard input included) rather than the image.
#pragma once

#include <cstdio>
#include <filesystem>

namespace platform {

// Opens `name` for reading in binary mode, the name taken in the platform's own form (UTF-16
// on Windows). nullptr when it can't be opened.
std::FILE* openStream(const std::filesystem::path& name);

// Standard input, set to deliver its bytes exactly as they come: a platform that translates
// line ends in text mode would turn every CR LF into LF. nullptr when that can't be set.
std::FILE* binaryStandardInput();

} // namespace platform
