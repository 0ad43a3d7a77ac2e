// svfcheck FILE.svf [IMAGE [K/N]]: tells whether an SVF file of img2svf's shape is whole and,
// given the image, whether it carries that image (or part K of its N-way split). FILE "-" is
// standard input; --help, -h and --version print and exit, "--" ends the options.
//
// Exit status: 0 complete (and matching), 1 not, 2 the check could not be made.

#include "EscapedText.h"
#include "ImageExpectation.h"
#include "ImageFileBytes.h"
#include "StandardInput.h"
#include "SvfFileReader.h"

#include "image/ImageWordSource.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr int statusComplete = 0;
constexpr int statusNotComplete = 1;
constexpr int statusTrouble = 2;

constexpr char usage[] = "Usage: svfcheck FILE.svf [IMAGE [K/N]]\n";
constexpr char help[] = "Tells whether FILE.svf, an SVF file written by img2svf, is complete and, given\n"
                        "IMAGE, whether it carries that image, or part K of its N-way split. A FILE.svf\n"
                        "of \"-\" reads standard input.\n"
                        "\n"
                        "  -h, --help     print this help and exit\n"
                        "      --version  print the version and exit\n"
                        "\n"
                        "Exit status: 0 complete (and matching), 1 incomplete or different, 2 the check\n"
                        "could not be made.\n";

int trouble(const char* message)
{
    std::fputs(message, stderr);
    return statusTrouble;
}

// Writes `text` to standard output; a verdict that can't be written is no verdict.
int print(const std::string& text, int status)
{
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        return trouble("Cannot write to standard output.\n");
    }
    return status;
}

// "K/N" with 1 <= K <= N <= 9, as a split run names its parts.
std::optional<svfcheck::PartSelection> parsePart(const std::string& text)
{
    if (text.size() != 3 || text[1] != '/' || text[0] < '1' || text[0] > '9' || text[2] < '1' ||
        text[2] > '9' || text[0] > text[2]) {
        return std::nullopt;
    }
    return svfcheck::PartSelection{text[0] - '0', text[2] - '0'};
}

// The kernel copies several times faster into a page-aligned buffer than into one just past a
// cache line, where a heap allocation puts it; 1 MiB blocks keep the count of reads low.
struct alignas(4096) ReadBlock {
    char bytes[std::size_t{1} << 20];
};

// Hands the bytes of `file` to `reader` until their end or the reader's first fault; false when
// a read fails. A read of a whole block goes from stdio straight to the system, into the block.
bool readSvf(std::FILE* file, svfcheck::SvfFileReader& reader)
{
    const std::unique_ptr<ReadBlock> block(new ReadBlock);
    while (!reader.failed()) {
        const std::size_t count = std::fread(block->bytes, 1, sizeof block->bytes, file);
        if (count == 0) {
            return std::ferror(file) == 0;
        }
        reader.consume(std::string_view(block->bytes, count));
    }
    return true;
}

std::string verdict(const std::string& svfName, const svfcheck::Report& report, bool withImage,
                    const std::string& imageWords)
{
    std::string text = svfcheck::escaped(svfName);
    const std::optional<svfcheck::Finding>& named = !report.complete() ? report.fault
                                                    : withImage        ? report.difference
                                                                       : std::nullopt;
    if (named && named->line > 0) {
        text += ":" + std::to_string(named->line);
    }
    text += ": ";
    if (report.kind) {
        text += *report.kind == svfcheck::FileKind::WholeImage ? "whole-image file, " : "part file, ";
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
        return text + ", differs from " + imageWords + ": " + report.difference->text + "\n";
    }
    return text + ", matches " + imageWords + "\n";
}

} // namespace

int main(int argc, char** argv)
{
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
            return trouble(usage);
        }
    }
    if (helpWanted) {
        return print(std::string(usage) + help, statusComplete);
    }
    if (versionWanted) {
        return print("svfcheck " IMG2SVF_VERSION "\n", statusComplete);
    }
    if (operands.empty() || operands.size() > 3) {
        return trouble(usage);
    }
    const std::string& svfPath = operands[0];
    std::optional<svfcheck::PartSelection> part;
    if (operands.size() == 3) {
        part = parsePart(operands[2]);
        if (!part) {
            return trouble("The part must be K/N with 1 <= K <= N <= 9.\n");
        }
    }

    std::FILE* imageFile = nullptr;
    std::optional<svfcheck::ImageFileBytes> imageBytes;
    std::optional<image::ImageWordSource> image;
    std::optional<svfcheck::Expectation> expectation;
    std::string imageWords = "the image";
    if (operands.size() >= 2) {
        // Asked first, so a FIFO named as the image can't hang the check waiting for a writer.
        std::error_code error;
        const std::uintmax_t length = std::filesystem::file_size(operands[1], error);
        if (error || !std::filesystem::is_regular_file(operands[1], error) ||
            (imageFile = std::fopen(operands[1].c_str(), "rb")) == nullptr) {
            return trouble("Cannot open image file.\n");
        }
        if (part && svfcheck::splitLeavesWordsOut(length, part->partCount)) {
            return trouble("Part count leaves image bytes out.\n");
        }
        imageBytes.emplace(imageFile);
        image.emplace(*imageBytes);
        expectation = svfcheck::conversionOf(*image, length, part);
        if (!expectation) {
            return trouble("Image file is too large.\n");
        }
        if (part) {
            imageWords = "part " + std::to_string(part->part) + " of " + std::to_string(part->partCount) +
                         " of the image";
        }
    }

    const bool fromStandardInput = svfPath == "-";
    std::FILE* svfFile =
        fromStandardInput ? svfcheck::binaryStandardInput() : std::fopen(svfPath.c_str(), "rb");
    if (svfFile == nullptr) {
        return trouble("Cannot open SVF file.\n");
    }
    svfcheck::SvfFileReader reader(std::move(expectation));
    const bool readFailed = !readSvf(svfFile, reader);
    if (!fromStandardInput) {
        std::fclose(svfFile);
    }
    const bool imageReadFailed = image && image->readFailed();
    if (imageFile != nullptr) {
        std::fclose(imageFile);
    }
    if (readFailed || imageReadFailed) {
        return trouble(readFailed ? "Cannot read SVF file.\n" : "Cannot read image file.\n");
    }

    const svfcheck::Report report = reader.finish();
    const bool passed = report.complete() && !(operands.size() >= 2 && report.difference);
    return print(verdict(svfPath, report, operands.size() >= 2, imageWords),
                 passed ? statusComplete : statusNotComplete);
}
