#include "CommandLine.h"

#include "FileNames.h"

namespace svfcheck {

const char usage[] = "Usage: svfcheck FILE.svf [IMAGE [K/N]]\n"
                     "       svfcheck OUTPUT [IMAGE] /N\n";
const char help[] = "Tells whether FILE.svf, an SVF file written by img2svf, is complete and, given\n"
                    "IMAGE, whether it carries that image, or part K of its N-way split. A FILE.svf\n"
                    "of \"-\" reads standard input. With /N, checks each of the N part files that\n"
                    "\"img2svf IMAGE OUTPUT /N\" writes, one line each; without IMAGE, that each is\n"
                    "complete and that their headers agree.\n"
                    "\n"
                    "  -h, --help     print this help and exit\n"
                    "      --version  print the version and exit\n"
                    "\n"
                    "Exit status: 0 complete (and matching), 1 incomplete, different or missing,\n"
                    "2 the check could not be made.\n";

namespace {

// A digit 1 to 9 in the platform's characters, or 0.
int partDigit(std::filesystem::path::value_type character)
{
    // Zero can stand for failure because neither a part number nor a count may be 0.
    return character >= '1' && character <= '9' ? static_cast<int>(character - '0') : 0;
}

// N of "/N" with 1 <= N <= 9, the part option of a split run; 0 for anything else.
int setPartCountOf(const std::filesystem::path& operand)
{
    const std::filesystem::path::string_type& text = operand.native();
    return text.size() == 2 && text[0] == '/' ? partDigit(text[1]) : 0;
}

// "K/N" with 1 <= K <= N <= 9, or "/N" with 1 <= N <= 9, as a split run names its parts.
bool parsePart(const std::filesystem::path& operand, Request& request)
{
    const std::filesystem::path::string_type& text = operand.native();
    if (const int setPartCount = setPartCountOf(operand)) {
        request.setPartCount = setPartCount;
        return true;
    }
    if (text.size() != 3 || text[1] != '/') {
        return false;
    }
    const int part = partDigit(text[0]);
    const int partCount = partDigit(text[2]);
    if (part == 0 || partCount == 0 || part > partCount) {
        return false;
    }
    request.part = PartSelection{part, partCount};
    return true;
}

} // namespace

Request parseCommandLine(const std::vector<std::filesystem::path>& arguments)
{
    Request request;
    std::vector<std::filesystem::path> operands;
    bool optionsEnded = false;
    bool helpWanted = false;
    bool versionWanted = false;
    for (const std::filesystem::path& argument : arguments) {
        const bool option = argument.native().size() >= 2 && argument.native()[0] == '-';
        if (optionsEnded || !option) {
            operands.push_back(argument);
        } else if (spells(argument, "--")) {
            optionsEnded = true;
        } else if (spells(argument, "--help") || spells(argument, "-h")) {
            helpWanted = true;
        } else if (spells(argument, "--version")) {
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
    // "OUTPUT /N": the set without its image. "/N" as an image would be a file in the root.
    if (const int setPartCount = operands.size() == 2 ? setPartCountOf(operands[1]) : 0) {
        request.setPartCount = setPartCount;
        return request;
    }
    if (operands.size() >= 2) {
        request.imageName = operands[1];
    }
    if (operands.size() == 3 && !parsePart(operands[2], request)) {
        request.problem = "The part must be K/N or /N with 1 <= K <= N <= 9.\n";
    }
    return request;
}

} // namespace svfcheck
