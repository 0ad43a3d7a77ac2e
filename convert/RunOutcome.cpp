#include "convert/RunOutcome.h"

#include <cstdio>

namespace convert {

namespace {

constexpr char help[] = "Usage: img2svf IMAGE OUTPUT\n"
                        "       img2svf IMAGE OUTPUT /N\n"
                        "\n"
                        "Turns the binary IMAGE into Serial Vector Format (SVF) files for a JTAG player.\n"
                        "\n"
                        "  img2svf IMAGE OUTPUT     writes the whole image into the one SVF file OUTPUT\n"
                        "  img2svf IMAGE OUTPUT /N  cuts the image into N part files (N a digit 1 to 9),\n"
                        "                           numbered before the first dot of OUTPUT: fw.svf /3\n"
                        "                           writes fw1.svf, fw2.svf and fw3.svf\n"
                        "\n"
                        "An image of L bytes takes /N unless L div N is even and L mod N is 2 or more.\n"
                        "\n"
                        "  -h, --help     print this help and exit\n"
                        "      --version  print the version and exit\n"
                        "\n"
                        "Check what it wrote with svfcheck before programming a device. More in\n"
                        "man img2svf and man svfcheck.\n";

constexpr char version[] = "img2svf " IMG2SVF_VERSION "\n";

// Rows hold only constants and pointers to literals, so looking up a report allocates nothing.
// That matters because the out-of-memory handler reports through here as well.
struct OutcomeReport {
    RunOutcome outcome;
    int exitStatus;
    const char* message;           // on standard error; nullptr: the outcome is reported by the status alone
    // The default lets rows with nothing for standard output leave this member out.
    const char* printed = nullptr; // on standard output
};

constexpr OutcomeReport outcomeReports[] = {
    {RunOutcome::Converted, 0, nullptr},
    {RunOutcome::NothingToDo, 0, nullptr},
    {RunOutcome::HelpRequested, 0, nullptr, help},
    {RunOutcome::VersionRequested, 0, nullptr, version},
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
    {RunOutcome::PartsCollide, 1, "Part files would overwrite each other."},
    {RunOutcome::OutOfMemory, 1, "Not enough memory."},
    {RunOutcome::NullDeviceUnavailable, 1, "Cannot open /dev/null."},
};

} // namespace

int reportOutcome(RunOutcome outcome)
{
    for (const OutcomeReport& report : outcomeReports) {
        if (report.outcome != outcome) {
            continue;
        }
        // The flush is part of the test because stdout may be buffered: a full disk or closed pipe
        // often shows only when the buffer is written out, after fputs has succeeded.
        if (report.printed != nullptr &&
            (std::fputs(report.printed, stdout) < 0 || std::fflush(stdout) != 0)) {
            std::fputs("Cannot write to standard output.\n", stderr);
            return 1;
        }
        if (report.message != nullptr) {
            std::fprintf(stderr, "%s\n", report.message);
        }
        return report.exitStatus;
    }
    // Reached only by an outcome the table does not list; it counts as a failure.
    return 1;
}

} // namespace convert
