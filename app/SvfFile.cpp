#include "SvfFile.h"

#include "SvfSequenceWriter.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace img2svf {

namespace {

void writeDataWords(svf::SvfSequenceWriter& writer, svf::ImageWordSource& image,
                    std::optional<std::uintmax_t> dataWordCount)
{
    constexpr std::size_t chunkWords = 8 * 1024;
    std::uint16_t words[chunkWords];
    if (!dataWordCount) {
        while (!image.atEnd()) {
            std::size_t count = image.readWords(words, chunkWords);
            if (count < chunkWords) {
                // The read that met the end gives a pair too: the end marker's.
                words[count++] = svf::ImageWordSource::endMarker;
            }
            writer.writeDataWords(words, count);
        }
        return;
    }
    for (std::uintmax_t remaining = *dataWordCount; remaining > 0;) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uintmax_t>(remaining, chunkWords));
        const std::size_t count = image.readWords(words, wanted);
        std::fill(words + count, words + wanted, svf::ImageWordSource::endMarker);
        writer.writeDataWords(words, wanted);
        remaining -= wanted;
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

    const RunOutcome outcome = !out                 ? RunOutcome::WriteFailed
                               : image.readFailed() ? RunOutcome::ReadFailed
                                                    : RunOutcome::Converted;
    if (outcome != RunOutcome::Converted) {
        removeIncompleteFile(path);
    }
    return outcome;
}

} // namespace img2svf
