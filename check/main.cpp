// svfcheck FILE.svf [IMAGE [K/N]]: tells whether an SVF file of img2svf's shape is whole and,
// given the image, whether it carries that image (or part K of its N-way split).
//
// Exit status: 0 complete (and matching), 1 not, 2 the check could not be made.

#include "ImageExpectation.h"
#include "SvfFileReader.h"

#include "StdioImageBytes.h"

#include "image/ImageWordSource.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr int statusComplete = 0;
constexpr int statusNotComplete = 1;
constexpr int statusTrouble = 2;

int trouble(const char* message)
{
    std::fprintf(stderr, "%s\n", message);
    return statusTrouble;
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

std::string describe(const svfcheck::Report& report, bool withImage, const std::string& imageWords)
{
    std::string text =
        report.lengthValue ? "length " + std::to_string(*report.lengthValue) : "length unknown";
    text += ", " + std::to_string(report.dataWords) + " data words";
    if (!report.complete) {
        return text + ", incomplete: " + report.shapeProblem;
    }
    text += ", complete";
    if (!withImage) {
        return text;
    }
    if (!report.imageProblem.empty()) {
        return text + ", differs from " + imageWords + ": " + report.imageProblem;
    }
    return text + ", matches " + imageWords;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        return trouble("Usage: svfcheck FILE.svf [IMAGE [K/N]]");
    }
    const std::string svfPath = argv[1];
    std::optional<svfcheck::PartSelection> part;
    if (argc == 4) {
        part = parsePart(argv[3]);
        if (!part) {
            return trouble("The part must be K/N with 1 <= K <= N <= 9.");
        }
    }

    std::FILE* imageFile = nullptr;
    std::optional<svfcheck::StdioImageBytes> imageBytes;
    std::optional<image::ImageWordSource> image;
    std::optional<svfcheck::Expectation> expectation;
    std::string imageWords = "the image";
    if (argc >= 3) {
        const std::string imagePath = argv[2];
        std::error_code error;
        const std::uintmax_t length = std::filesystem::file_size(imagePath, error);
        if (error || !std::filesystem::is_regular_file(imagePath, error) ||
            (imageFile = std::fopen(imagePath.c_str(), "rb")) == nullptr) {
            return trouble("Cannot open image file.");
        }
        imageBytes.emplace(imageFile);
        image.emplace(*imageBytes);
        expectation = svfcheck::conversionOf(*image, length, part);
        if (!expectation) {
            return trouble("Image file is too large.");
        }
        if (part) {
            imageWords = "part " + std::to_string(part->part) + " of " + std::to_string(part->partCount) +
                         " of the image";
        }
    }

    std::FILE* svfFile = std::fopen(svfPath.c_str(), "rb");
    if (svfFile == nullptr) {
        return trouble("Cannot open SVF file.");
    }
    svfcheck::SvfFileReader reader(std::move(expectation));
    std::vector<char> block(256 * 1024);
    std::size_t count = 0;
    while ((count = std::fread(block.data(), 1, block.size(), svfFile)) > 0) {
        reader.consume(std::string_view(block.data(), count));
    }
    const bool readFailed = std::ferror(svfFile) != 0;
    std::fclose(svfFile);
    const bool imageReadFailed = image && image->readFailed();
    if (imageFile != nullptr) {
        std::fclose(imageFile);
    }
    if (readFailed || imageReadFailed) {
        return trouble(readFailed ? "Cannot read SVF file." : "Cannot read image file.");
    }

    const svfcheck::Report report = reader.finish();
    std::printf("%s: %s\n", svfPath.c_str(), describe(report, argc >= 3, imageWords).c_str());
    return report.complete && report.imageProblem.empty() ? statusComplete : statusNotComplete;
}
