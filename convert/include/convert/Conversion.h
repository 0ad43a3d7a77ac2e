// Writing the files of a plan from the image.
#pragma once

#include "convert/ConversionPlan.h"
#include "convert/RunOutcome.h"

#include "platform/ImageFile.h"

namespace convert {

// Writes every file of `plan` (which must not be a refusal) from the open `image`, in order,
// each taking the next words of the image and the end marker once it is exhausted. The files
// take their new content together, only once all are written and the image turned out to hold
// exactly the bytes it was measured with; otherwise every output keeps its old content.
RunOutcome convert(platform::ImageFile& image, const ConversionPlan& plan);

} // namespace convert
