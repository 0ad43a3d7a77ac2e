#include "platform/ImageFile.h"

#include "platform/SystemFiles.h"

namespace platform {

ImageFile::~ImageFile()
{
    if (handle_ != system::noHandle) {
        system::close(handle_);
    }
}

bool ImageFile::open(const std::filesystem::path& path)
{
    const system::Handle file = system::openForReading(path);
    if (file == system::noHandle) {
        return false;
    }
    const std::optional<system::NodeStatus> status = system::statusOf(file);
    if (!status || status->type != system::NodeType::Regular) {
        system::close(file);
        return false;
    }
    handle_ = file;
    name_ = path;
    opened_ = {status->identity, status->size, status->modifiedSeconds, status->modifiedNanoseconds};
    return true;
}

bool ImageFile::unchangedSinceOpened() const
{
    const std::optional<system::NodeStatus> status = system::statusOf(handle_);
    return status && status->size == opened_.size && status->modifiedSeconds == opened_.modifiedSeconds &&
           status->modifiedNanoseconds == opened_.modifiedNanoseconds;
}

std::optional<std::size_t> ImageFile::readBytes(unsigned char* bytes, std::size_t capacity)
{
    return system::read(handle_, bytes, capacity);
}

} // namespace platform
