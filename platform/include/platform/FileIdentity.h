// Which file an open file or a name is, as the file system tells files apart.
#pragma once

#include <cstdint>

namespace platform {

// Device and inode on Linux, volume serial number and file index on Windows.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;

    bool operator==(const FileIdentity& other) const
    {
        return volume == other.volume && index == other.index;
    }
};

} // namespace platform
