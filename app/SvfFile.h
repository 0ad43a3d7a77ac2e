// The converter's output files: identity checks, writing one SVF file, removing a failed one.
#pragma once

#include "RunOutcome.h"

#include "ImageWordSource.h"

#include <cstdint>
#include <optional>
#include <string>

namespace img2svf {

// Whether both paths lead to one existing file (by identity: hard and symbolic links count).
bool namesSameFile(const std::string& path, const std::string& otherPath);

// Creates or truncates the file at `path` and writes one complete SVF sequence to it with
// `lengthValue` in its header. The data words come from `image`: with no `dataWordCount`, every
// word up to and including the end marker; otherwise exactly that many, the end marker once the
// image is exhausted. Returns Converted, OutputOpenFailed, WriteFailed or ReadFailed; after a
// failed write or read, the incomplete file is removed when it is a regular file.
RunOutcome writeSvfFile(const std::string& path, std::int32_t lengthValue, svf::ImageWordSource& image,
                        std::optional<std::uintmax_t> dataWordCount);

} // namespace img2svf
