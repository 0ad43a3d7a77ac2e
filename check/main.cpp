// svfcheck FILE.svf [IMAGE [K/N]] | svfcheck OUTPUT [IMAGE] /N: tells whether an SVF file of
// img2svf's shape is whole and, given the image, whether it carries that image (or part K of
// its N-way split); with /N, the same for every part file of the split. FILE "-" is standard
// input; --help, -h and --version print and exit, "--" ends the options.
//
// Exit status: 0 complete (and matching), 1 not, 2 the check could not be made.

#include "CheckedImage.h"
#include "CommandLine.h"
#include "EscapedText.h"
#include "FileNames.h"
#include "ImageExpectation.h"
#include "SvfFileReader.h"
#include "Verdict.h"

#include "platform/CommandLineArguments.h"
#include "platform/InputStreams.h"
#include "platform/StandardDescriptors.h"
#include "platform/SystemFiles.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace {

constexpr int statusComplete = 0;
constexpr int statusNotComplete = 1;
constexpr int statusTrouble = 2;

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

// Why no file of the converter can carry `image`, or part of its `partCount`-way split; nullptr
// when one can.
const char* whyNoFileCarries(const svfcheck::CheckedImage& image, std::optional<int> partCount)
{
    if (partCount && svfcheck::splitLeavesWordsOut(image.length(), *partCount)) {
        return "Part count leaves image bytes out.\n";
    }
    if (!svfcheck::lengthValueFits(image.length(), partCount)) {
        return "Image file is too large.\n";
    }
    return nullptr;
}

// The kernel copies several times faster into a page-aligned buffer than into one just past a
// cache line, where a heap allocation puts it. A 256 KiB block stays in the cache between the
// copy and the parse, and keeps the count of reads low.
struct alignas(4096) ReadBlock {
    char bytes[std::size_t{256} << 10];
};

enum class SvfRead { Done, CannotOpen, CannotRead };

// Hands the bytes of the SVF file `name` ("-": standard input) to `reader`, until their end or
// the reader's first fault. A read of a whole block goes from stdio straight to the system,
// into the block.
SvfRead readSvfFile(const std::filesystem::path& name, svfcheck::SvfFileReader& reader)
{
    const bool fromStandardInput = svfcheck::spells(name, "-");
    std::FILE* file = fromStandardInput ? platform::binaryStandardInput() : platform::openStream(name);
    if (file == nullptr) {
        return SvfRead::CannotOpen;
    }
    const std::unique_ptr<ReadBlock> block(new ReadBlock);
    bool readFailed = false;
    while (!reader.failed()) {
        const std::size_t count = std::fread(block->bytes, 1, sizeof block->bytes, file);
        if (count == 0) {
            readFailed = std::ferror(file) != 0;
            break;
        }
        reader.consume(std::string_view(block->bytes, count));
    }
    if (!fromStandardInput) {
        std::fclose(file);
    }
    return readFailed ? SvfRead::CannotRead : SvfRead::Done;
}

std::string imageWordsOf(std::optional<svfcheck::PartSelection> part)
{
    if (!part) {
        return "the image";
    }
    return "part " + std::to_string(part->part) + " of " + std::to_string(part->partCount) + " of the image";
}

bool isMissing(const std::filesystem::path& name)
{
    std::error_code error;
    return std::filesystem::status(name, error).type() == std::filesystem::file_type::not_found;
}

// What one file is checked against: the expectation, and how its verdict names it (empty when
// there is none).
struct Comparison {
    std::optional<svfcheck::Expectation> expectation;
    std::string comparedWith;
};

// Checks the SVF file `svfName` against `comparison`, reading the expected words from `image`
// when there is one, and prints the verdict; returns the exit status. With `partOfASet`, a file
// that is not there is a part missing from the set, and a whole-image file is not a part: each
// a verdict of its own. `report`, when given, receives what the file turned out to be.
int checkFile(const std::filesystem::path& svfName, Comparison comparison,
              const svfcheck::CheckedImage* image, bool partOfASet, svfcheck::Report* report = nullptr)
{
    const bool compared = comparison.expectation.has_value();
    // Only data words compared with an image's tell a whole-image file from a part file of the set.
    const bool wordsCompared = compared && comparison.expectation->nextWords;
    svfcheck::SvfFileReader reader(std::move(comparison.expectation));
    const SvfRead read = readSvfFile(svfName, reader);
    if (read == SvfRead::CannotOpen && partOfASet && isMissing(svfName)) {
        return print(svfcheck::missingVerdict(svfName), statusNotComplete);
    }
    if (read == SvfRead::CannotOpen) {
        return trouble("Cannot open SVF file.\n");
    }
    if (read == SvfRead::CannotRead) {
        return trouble("Cannot read SVF file.\n");
    }
    if (image != nullptr && image->readFailed()) {
        return trouble("Cannot read image file.\n");
    }
    if (image != nullptr && !image->unchangedSinceOpened()) {
        return trouble("Image file changed during the check.\n");
    }
    const svfcheck::Report found = reader.finish();
    if (report != nullptr) {
        *report = found;
    }
    if (partOfASet && !wordsCompared && found.kind == svfcheck::FileKind::WholeImage) {
        return print(svfcheck::notAPartVerdict(svfName, found), statusNotComplete);
    }
    const bool passed = found.complete() && !(compared && found.difference);
    return print(svfcheck::verdict(svfName, found, comparison.comparedWith),
                 passed ? statusComplete : statusNotComplete);
}

// Checks the SVF file `svfName`, against `image` (or its `part`) when there is one.
int checkFile(const std::filesystem::path& svfName, svfcheck::CheckedImage* image,
              std::optional<svfcheck::PartSelection> part, bool partOfASet = false)
{
    Comparison comparison;
    if (image != nullptr) {
        comparison = {image->conversion().expectationOf(part), imageWordsOf(part)};
    }
    return checkFile(svfName, std::move(comparison), image, partOfASet);
}

// Without the image, the parts agree with one N-way split when each is a complete part file and
// all carry one header: any length value v >= 1 is the n + 1 of an N-way split of N * (v - 1)
// bytes, a split the converter makes. The first complete part file sets the header the rest are
// held to.
int checkPartWithoutImage(const std::filesystem::path& svfName, std::optional<std::filesystem::path>& first,
                          std::int32_t& firstLengthValue)
{
    Comparison comparison;
    if (first) {
        comparison.expectation = svfcheck::Expectation{firstLengthValue, {}};
        comparison.comparedWith = "the header of " + svfcheck::escaped(svfcheck::printedName(*first));
    }
    svfcheck::Report report;
    const int status = checkFile(svfName, std::move(comparison), nullptr, true, &report);
    if (!first && report.kind == svfcheck::FileKind::Part) {
        first = svfName;
        firstLengthValue = *report.lengthValue;
    }
    return status;
}

// Checks every part of the `partCount`-way split run that wrote `output`, against `image` when
// there is one, one verdict each, then names on standard error any higher-numbered part file
// beside them: left from an earlier run with more parts, it would be taken for part of the set.
// A part name the system reads as a device (COM1.svf on Windows) is never opened: a port or
// console could block the check for ever, and img2svf writes no part there.
int checkSplitSet(const std::filesystem::path& output, svfcheck::CheckedImage* image, int partCount)
{
    const auto isDevice = [](const std::filesystem::path& name) {
        return platform::system::deviceName(name) != platform::system::DeviceName::None;
    };
    int status = statusComplete;
    std::optional<std::filesystem::path> first;
    std::int32_t firstLengthValue = 0;
    for (int part = 1; part <= partCount; ++part) {
        const std::filesystem::path name = svfcheck::partFileName(output, part);
        if (isDevice(name)) {
            std::fputs("Part file name is a device.\n", stderr);
            status = statusNotComplete;
            continue;
        }
        const int partStatus = image != nullptr
                                   ? checkFile(name, image, svfcheck::PartSelection{part, partCount}, true)
                                   : checkPartWithoutImage(name, first, firstLengthValue);
        if (partStatus == statusTrouble) {
            return statusTrouble;
        }
        status = std::max(status, partStatus);
    }
    constexpr int mostParts = 9;
    for (int stray = partCount + 1; stray <= mostParts; ++stray) {
        const std::filesystem::path name = svfcheck::partFileName(output, stray);
        std::error_code error;
        if (!isDevice(name) && std::filesystem::exists(std::filesystem::status(name, error))) {
            const std::string note = svfcheck::escaped(svfcheck::printedName(name)) + ": not part of this " +
                                     std::to_string(partCount) + "-part set\n";
            std::fputs(note.c_str(), stderr);
        }
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // Before any file is opened, so that none takes the place of a closed standard descriptor:
    // "-" would read the image as the SVF file.
    if (!platform::openClosedStandardDescriptors()) {
        return trouble("Cannot open /dev/null.\n");
    }
#ifdef SIGPIPE
    // A closed pipe on standard output then fails the write, and the check ends with status 2.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    const svfcheck::Request request = svfcheck::parseCommandLine(platform::commandLineArguments(argc, argv));
    if (request.problem != nullptr) {
        return trouble(request.problem);
    }
    if (request.action == svfcheck::Request::Action::Help) {
        return print(std::string(svfcheck::usage) + svfcheck::help, statusComplete);
    }
    if (request.action == svfcheck::Request::Action::Version) {
        return print("svfcheck " IMG2SVF_VERSION "\n", statusComplete);
    }
    std::unique_ptr<svfcheck::CheckedImage> image;
    if (request.imageName) {
        image = svfcheck::openImage(*request.imageName);
        if (!image) {
            return trouble("Cannot open image file.\n");
        }
        const std::optional<int> partCount = request.part ? request.part->partCount : request.setPartCount;
        if (const char* problem = whyNoFileCarries(*image, partCount)) {
            return trouble(problem);
        }
    }
    if (request.setPartCount) {
        return checkSplitSet(request.svfName, image.get(), *request.setPartCount);
    }
    return checkFile(request.svfName, image.get(), request.part);
}
