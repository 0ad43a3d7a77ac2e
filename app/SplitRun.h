// The split run: the image cut into consecutive part files.
#pragma once

#include "ImageFile.h"
#include "RunOutcome.h"

#include <filesystem>

namespace img2svf {

// Converts the open `image` into N part files named after `outputPattern`, where `partOption`
// is "/" followed by the digit N (only its first two characters count). Each part takes the
// next words of the image. Every check that can refuse the run comes before the first part
// file is created, and the parts take their new content together, only once all are written.
RunOutcome runSplit(ImageFile& image, const std::filesystem::path& outputPattern,
                    const std::filesystem::path::string_type& partOption);

} // namespace img2svf
