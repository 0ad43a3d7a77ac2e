#include "SvfFile.h"

#include "SvfSequenceWriter.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace img2svf {

namespace {

void writeDataWords(svf::SvfSequenceWriter& writer, svf::ImageWordSource& image,
                    std::optional<std::uintmax_t> dataWordCount)
{
    if (!dataWordCount) {
        // The read that meets the end still gives a pair: the end marker's.
        while (!image.atEnd()) {
            writer.writeDataWord(image.readWord());
        }
        return;
    }
    for (std::uintmax_t word = 0; word < *dataWordCount; ++word) {
        writer.writeDataWord(image.atEnd() ? svf::ImageWordSource::endMarker : image.readWord());
    }
}

// Removes a file left incomplete, so no player replays a truncated sequence. Only a regular
// file goes; through a link, the file it leads to, since that is the one holding the text.
void removeIncompleteFile(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    if (!error && std::filesystem::is_regular_file(std::filesystem::symlink_status(target, error))) {
        std::filesystem::remove(target, error);
    }
}

} // namespace

bool namesSameFile(const std::string& path, const std::string& otherPath)
{
    std::error_code error;
    return std::filesystem::equivalent(path, otherPath, error) && !error;
}

RunOutcome writeSvfFile(const std::string& path, std::int32_t lengthValue, svf::ImageWordSource& image,
                        std::optional<std::uintmax_t> dataWordCount)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        return RunOutcome::OutputOpenFailed;
    }
    svf::SvfSequenceWriter writer(out);
    writer.writePreamble();
    writer.writeLengthHeader(lengthValue);
    writer.writeFiller();
    writeDataWords(writer, image, dataWordCount);
    writer.writeTrailer();
    out.close();

    const RunOutcome outcome = !out ? RunOutcome::WriteFailed
                               : image.readFailed() ? RunOutcome::ReadFailed
                                                    : RunOutcome::Converted;
    if (outcome != RunOutcome::Converted) {
        removeIncompleteFile(path);
    }
    return outcome;
}

} // namespace img2svf
