#include "convert/RunOutcome.h"

#include <cstdio>

namespace convert {

namespace {

struct OutcomeReport {
    RunOutcome outcome;
    int exitStatus;
    const char* message; // nullptr: the outcome is reported by the status alone
};

constexpr OutcomeReport outcomeReports[] = {
    {RunOutcome::Converted, 0, nullptr},
    {RunOutcome::NothingToDo, 0, nullptr},
    {RunOutcome::NotAPartOption, 1, nullptr},
    {RunOutcome::InputOpenFailed, 1, "Cannot open input file."},
    {RunOutcome::OutputOpenFailed, 1, "Cannot open output file."},
    {RunOutcome::OutputIsInput, 1, "Output file is the input file."},
    {RunOutcome::InvalidPartCount, 1, "Invalid part count."},
    {RunOutcome::InputTooLarge, 1, "Input file is too large."},
    {RunOutcome::InputChanged, 1, "Input file changed during conversion."},
    {RunOutcome::PartsLeaveBytesOut, 1, "Part count leaves image bytes out."},
    {RunOutcome::WriteFailed, 1, "Cannot write output file."},
    {RunOutcome::ReadFailed, 1, "Cannot read input file."},
};

} // namespace

int reportOutcome(RunOutcome outcome)
{
    for (const OutcomeReport& report : outcomeReports) {
        if (report.outcome != outcome) {
            continue;
        }
        if (report.message != nullptr) {
            std::fprintf(stderr, "%s\n", report.message);
        }
        return report.exitStatus;
    }
    return 1;
}

} // namespace convert
