// The whole-image run: one SVF file for the whole image.
#pragma once

#include "ImageFile.h"
#include "RunOutcome.h"

#include <filesystem>

namespace img2svf {

// Converts the open `image` into the SVF file `outputPath`. Every check that can refuse the run
// comes before the output is created; the output takes its new content only once all of it is
// written and the image turned out as measured.
RunOutcome runWholeImage(ImageFile& image, const std::filesystem::path& outputPath);

} // namespace img2svf
