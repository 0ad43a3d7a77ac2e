/*
 * Turns the argument list into one outcome: the information options and unusable argument counts
 * return first, then the image is opened and measured, a plan is made from its length, and only an
 * accepted plan is carried out.
 */
#include "convert/ConverterRun.h"

#include "convert/Conversion.h"
#include "convert/ConversionPlan.h"

#include "platform/ImageFile.h"

#include <optional>

namespace convert {

RunOutcome runConverter(const std::vector<std::filesystem::path>& arguments)
{
    // Only as the one argument: any other count of arguments stays silent, as callers expect.
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        return RunOutcome::HelpRequested;
    }
    if (arguments.size() == 1 && arguments[0] == "--version") {
        return RunOutcome::VersionRequested;
    }
    if (arguments.size() != 2 && arguments.size() != 3) {
        return RunOutcome::NothingToDo;
    }
    platform::ImageFile image;
    // Opened before the part option is looked at, so an unreadable image is reported even when the
    // option is bad too.
    if (!image.open(arguments[0])) {
        return RunOutcome::InputOpenFailed;
    }
    std::optional<std::filesystem::path::string_type> partOption;
    if (arguments.size() == 3) {
        partOption = arguments[2].native();
    }
    const ConversionPlan plan = planConversion(image.measureLength(), arguments[1], partOption);
    // In a plan, Converted means "not refused"; convert() must not be given any other.
    if (plan.refusal != RunOutcome::Converted) {
        return plan.refusal;
    }
    return convert(image, plan);
}

} // namespace convert
