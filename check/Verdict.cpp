#include "Verdict.h"

#include "EscapedText.h"

namespace svfcheck {

std::string verdict(const std::string& svfName, const Report& report, const std::string& comparedWith)
{
    const bool withImage = !comparedWith.empty();
    std::string text = escaped(svfName);
    const std::optional<Finding>& named = !report.complete() ? report.fault
                                          : withImage        ? report.difference
                                                             : std::nullopt;
    if (named && named->line > 0) {
        text += ":" + std::to_string(named->line);
    }
    text += ": ";
    if (report.kind) {
        text += *report.kind == FileKind::WholeImage ? "whole-image file, " : "part file, ";
    }
    text += report.lengthValue ? "length " + std::to_string(*report.lengthValue) : "length unknown";
    text += ", " + std::to_string(report.dataWords) + (report.dataWords == 1 ? " data word" : " data words");
    if (!report.complete()) {
        return text + ", incomplete: " + report.fault->text + "\n";
    }
    text += ", complete";
    if (!withImage) {
        return text + "\n";
    }
    if (report.difference) {
        return text + ", differs from " + comparedWith + ": " + report.difference->text + "\n";
    }
    return text + ", matches " + comparedWith + "\n";
}

} // namespace svfcheck
