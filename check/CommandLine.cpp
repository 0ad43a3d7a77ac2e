#include "CommandLine.h"

#include <vector>

namespace svfcheck {

const char usage[] = "Usage: svfcheck FILE.svf [IMAGE [K/N]]\n";
const char help[] = "Tells whether FILE.svf, an SVF file written by img2svf, is complete and, given\n"
                    "IMAGE, whether it carries that image, or part K of its N-way split. A FILE.svf\n"
                    "of \"-\" reads standard input.\n"
                    "\n"
                    "  -h, --help     print this help and exit\n"
                    "      --version  print the version and exit\n"
                    "\n"
                    "Exit status: 0 complete (and matching), 1 incomplete or different, 2 the check\n"
                    "could not be made.\n";

namespace {

// "K/N" with 1 <= K <= N <= 9, as a split run names its parts.
std::optional<PartSelection> parsePart(const std::string& text)
{
    if (text.size() != 3 || text[1] != '/' || text[0] < '1' || text[0] > '9' || text[2] < '1' ||
        text[2] > '9' || text[0] > text[2]) {
        return std::nullopt;
    }
    return PartSelection{text[0] - '0', text[2] - '0'};
}

} // namespace

Request parseCommandLine(int argc, char** argv)
{
    Request request;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    bool helpWanted = false;
    bool versionWanted = false;
    for (int at = 1; at < argc; ++at) {
        const std::string argument = argv[at];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            operands.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            helpWanted = true;
        } else if (argument == "--version") {
            versionWanted = true;
        } else {
            request.problem = usage;
            return request;
        }
    }
    if (helpWanted || versionWanted) {
        request.action = helpWanted ? Request::Action::Help : Request::Action::Version;
        return request;
    }
    if (operands.empty() || operands.size() > 3) {
        request.problem = usage;
        return request;
    }
    request.svfName = operands[0];
    if (operands.size() >= 2) {
        request.imageName = operands[1];
    }
    if (operands.size() == 3) {
        request.part = parsePart(operands[2]);
        if (!request.part) {
            request.problem = "The part must be K/N with 1 <= K <= N <= 9.\n";
        }
    }
    return request;
}

} // namespace svfcheck
