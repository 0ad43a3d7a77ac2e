#include "platform/ImageFile.h"

#include "platform/SystemFiles.h"

#include <algorithm>

namespace platform {

namespace {

// How long after its last change a file's modification time tells every later change: a write
// gets a time at least the timestamp granularity (2 s on FAT) and a clock tick (the kernel
// stamps files with a clock that advances once per tick) before the write, so a time older than
// that, kept, means nothing was written since. Rounded up to whole seconds.
constexpr std::int64_t timeTellsChangesAfterSeconds = 3;

// The re-read goes through a block on the stack: it runs after the outputs exist, when the run
// allocates nothing more.
constexpr std::size_t reReadBlockSize = std::size_t{64} << 10;

} // namespace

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
    // A time in the future is no older than the window either.
    modifiedRecently_ = status->modifiedSeconds >= system::currentSeconds() - timeTellsChangesAfterSeconds;
    return true;
}

bool ImageFile::unchangedSinceOpened() const
{
    const std::optional<system::NodeStatus> status = system::statusOf(handle_);
    const bool timeAndSizeKept = status && status->size == opened_.size &&
                                 status->modifiedSeconds == opened_.modifiedSeconds &&
                                 status->modifiedNanoseconds == opened_.modifiedNanoseconds;
    return timeAndSizeKept && (!modifiedRecently_ || stillHoldsWhatWasRead());
}

std::optional<std::size_t> ImageFile::readBytes(unsigned char* bytes, std::size_t capacity)
{
    const std::optional<std::size_t> count = system::read(handle_, bytes, capacity);
    if (count && modifiedRecently_) {
        readHash_.add(bytes, *count);
        bytesRead_ += *count;
    }
    return count;
}

// Reads again every byte read so far, from the start: it ends where the reading stopped, so the
// reading goes on from there on every platform.
bool ImageFile::stillHoldsWhatWasRead() const
{
    unsigned char block[reReadBlockSize];
    image::ContentHash hash;
    std::uint64_t offset = 0;
    while (offset < bytesRead_) {
        const std::optional<std::size_t> count = system::readAt(
            handle_, offset, block,
            static_cast<std::size_t>(std::min<std::uint64_t>(reReadBlockSize, bytesRead_ - offset)));
        if (!count || *count == 0) {
            return false;
        }
        hash.add(block, *count);
        offset += *count;
    }
    return hash.value() == readHash_.value();
}

} // namespace platform
