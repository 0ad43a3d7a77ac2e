#include "Verdict.h"

#include "EscapedText.h"
#include "FileNames.h"

namespace svfcheck {

std::string verdict(const std::filesystem::path& svfName, const Report& report,
                    const std::string& comparedWith)
{
    const bool withImage = !comparedWith.empty();
    // Against an image, a header that differs is what went wrong, whatever the count did next.
    const bool headerFirst = withImage && report.headerDiffers;
    // Picks the finding whose line number goes after the name, so that it belongs to the text at
    // the end. The conditional yields a temporary, which the reference keeps alive.
    const std::optional<Finding>& named = headerFirst || (report.complete() && withImage) ? report.difference
                                          : report.complete()                             ? std::nullopt
                                                                                          : report.fault;
    std::string text = escaped(printedName(svfName));
    if (named && named->line > 0) {
        text += ":" + std::to_string(named->line);
    }
    text += ": ";
    if (report.kind) {
        text += *report.kind == FileKind::WholeImage ? "whole-image file, " : "part file, ";
    }
    text += report.lengthValue ? "length " + std::to_string(*report.lengthValue) : "length unknown";
    text += ", " + std::to_string(report.dataWords) + (report.dataWords == 1 ? " data word" : " data words");
    if (report.complete()) {
        text += ", complete";
    } else if (!headerFirst) {
        // Relies on an incomplete report carrying a fault.
        return text + ", incomplete: " + report.fault->text + "\n";
    }
    if (!withImage) {
        return text + "\n";
    }
    // An incomplete file gets here only with a differing header, so headerDiffers must come with a
    // difference, or the file would be said to match.
    if (report.difference) {
        return text + ", differs from " + comparedWith + ": " + report.difference->text + "\n";
    }
    return text + ", matches " + comparedWith + "\n";
}

std::string notAPartVerdict(const std::filesystem::path& svfName, const Report& report)
{
    std::string text = verdict(svfName, report, std::string());
    text.insert(text.size() - 1, ", not a part file");
    return text;
}

std::string missingVerdict(const std::filesystem::path& svfName)
{
    return escaped(printedName(svfName)) + ": missing\n";
}

} // namespace svfcheck
