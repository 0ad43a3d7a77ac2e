// Writing one SVF file of a run.
#pragma once

#include "ImageFile.h"
#include "OutputFiles.h"
#include "RunOutcome.h"

#include "image/ImageWordSource.h"

#include <cstddef>
#include <cstdint>

namespace img2svf {

// Writes output `index` of `outputs`: one SVF sequence with `lengthValue` in its header and
// exactly `dataWordCount` data words taken from `words`, the end marker once the image is
// exhausted. Returns Converted, OutputOpenFailed, OutputIsInput, WriteFailed or ReadFailed;
// the file is published only by the caller, once the whole run has succeeded.
RunOutcome writeSvfFile(OutputFiles& outputs, std::size_t index, std::int32_t lengthValue,
                        image::ImageWordSource& words, std::uint64_t dataWordCount, const ImageFile& image);

// Whether the image turned out as measured: it holds exactly `length` bytes and its size and
// modification time did not change while it was read. Converted, ReadFailed or InputChanged.
RunOutcome confirmImageAsMeasured(image::ImageWordSource& words, const ImageFile& image,
                                  std::uint64_t length);

} // namespace img2svf
