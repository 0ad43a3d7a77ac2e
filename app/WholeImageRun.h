// The whole-image run: one SVF file for the whole image.
#pragma once

#include "RunOutcome.h"

#include "ImageWordSource.h"

#include <string>

namespace img2svf {

// Converts the open `image`, found at `imagePath`, into the SVF file `outputPath`. Every check
// that can refuse the run comes before the output is created or truncated.
RunOutcome runWholeImage(svf::ImageWordSource& image, const std::string& imagePath,
                         const std::string& outputPath);

} // namespace img2svf
