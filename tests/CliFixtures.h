// What the end-to-end tests of img2svf share: their images, old outputs and messages, and the
// picture of a directory they compare before and after a run.
#pragma once

#include "ExpectedSvf.h"
#include "TempDirectory.h"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace cli_fixtures {

// What a directory entry is: a regular file by its content (a large one by its size), a link by
// its target, anything else by its kind.
inline std::string entryContent(const std::filesystem::directory_entry& entry)
{
    namespace fs = std::filesystem;
    if (entry.is_symlink()) {
        return "<link to " + fs::read_symlink(entry.path()).string() + ">";
    }
    if (entry.is_regular_file() && entry.file_size() > (8u << 20)) {
        return "<" + std::to_string(entry.file_size()) + " bytes>";
    }
    if (entry.is_regular_file()) {
        return testing_support::readFile(entry.path());
    }
    return entry.is_directory() ? "<directory>" : "<special>";
}

// What the directory holds, by name (see entryContent).
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& directory)
{
    std::map<std::string, std::string> entries;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(directory)) {
        entries[entry.path().filename().string()] = entryContent(entry);
    }
    return entries;
}

// An image whose bytes count up from `first`, modulo 251 so that no two nearby words are alike.
inline std::string countingBytes(std::size_t length, std::size_t first = 0)
{
    std::string bytes(length, '\0');
    for (std::size_t at = 0; at < length; ++at) {
        bytes[at] = static_cast<char>((first + at) % 251);
    }
    return bytes;
}

inline const std::string bytes1234 = "\x12\x34\x56\x78";
inline const std::string fourBytesFile = expected::svfFile(0x0400, 0x0000, {0x3412, 0x7856, 0xFFFF});
inline const std::string oldOutput = "old output, not to be lost\n";

inline const std::string cannotOpenOutput = "Cannot open output file.\n";
inline const std::string cannotWrite = "Cannot write output file.\n";

// Five part files of an earlier split run.
inline void makeOldParts(const std::filesystem::path& directory)
{
    for (int part = 1; part <= 5; ++part) {
        std::ofstream(directory / ("out" + std::to_string(part) + ".svf"), std::ios::binary)
            << "old part " << part << "\n";
    }
}

} // namespace cli_fixtures
