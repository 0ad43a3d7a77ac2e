// The standard descriptors, made safe before a program opens any file.
#pragma once

namespace platform {

// Opens the null device on each of standard input, output and error that is closed, so that a
// file the program opens later never takes the place of one and is read or written by mistake
// as standard input or output. False when the null device can't be opened.
bool openClosedStandardDescriptors();

} // namespace platform
