// The split run: the image cut into consecutive part files.
#pragma once

#include "RunOutcome.h"

#include "ImageWordSource.h"

#include <string>

namespace img2svf {

// Converts the open `image`, found at `imagePath`, into N part files named after
// `outputPattern`, where `partOption` is "/" followed by the digit N (only its first two
// characters count). Each part takes the next words of the image. Every check that can refuse
// the run comes before the first part file is created; a failing part ends the run with the
// earlier parts complete.
RunOutcome runSplit(svf::ImageWordSource& image, const std::string& imagePath,
                    const std::string& outputPattern, const std::string& partOption);

} // namespace img2svf
