// The file calls on the POSIX systems other than Linux (macOS, the BSDs) that UnixFiles.cpp
// leaves to each: with POSIX.1-2008 alone there are no unnamed files, no name exchange, no
// rename that keeps an existing name and no portable extended attributes, and a file's data
// reaches the disk through F_FULLFSYNC where the system has it (Apple's fsync stops at the
// drive's cache), else fdatasync, else fsync.

#include "UnixFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::system {

std::optional<Handle> ownDescriptor(const Name& name)
{
    return ownDescriptorAmong(name, {"/dev/fd/"});
}

Handle createUnnamed(const Name&, CreateResult& result)
{
    result = CreateResult::Failed;
    return noHandle;
}

bool giveName(Handle, const Name&)
{
    return false;
}

// No portable call tells an append-only directory (the BSDs' chflags flags) apart.
bool namesArePermanent(const Name&)
{
    return false;
}

ReserveResult reserve(Handle file, std::uint64_t size, bool keepSize)
{
#if defined(_POSIX_ADVISORY_INFO) && _POSIX_ADVISORY_INFO > 0
    // posix_fallocate always grows the file to `size`, so it can't reserve within a file that
    // keeps its size.
    if (keepSize) {
        return ReserveResult::NotNeeded;
    }
    switch (posix_fallocate(descriptorOf(file), 0, static_cast<off_t>(size))) {
    case 0:
        return ReserveResult::Reserved;
    case EINVAL:
    case EOPNOTSUPP:
        return ReserveResult::NotNeeded;
    case ENOSPC:
        return ReserveResult::NoSpace;
    default:
        return ReserveResult::Failed;
    }
#else
    static_cast<void>(file);
    static_cast<void>(size);
    static_cast<void>(keepSize);
    return ReserveResult::NotNeeded;
#endif
}

void copyExtendedAttributes(const Name&, Handle)
{
}

bool flushData(Handle file)
{
#ifdef F_FULLFSYNC
    // Not every file system takes it (network ones refuse); fsync is then the best there is.
    if (fcntl(descriptorOf(file), F_FULLFSYNC) == 0) {
        return true;
    }
#endif
#if defined(_POSIX_SYNCHRONIZED_IO) && _POSIX_SYNCHRONIZED_IO > 0
    return fdatasync(descriptorOf(file)) == 0;
#else
    return fsync(descriptorOf(file)) == 0;
#endif
}

RenameResult exchange(const Name&, const Name&)
{
    return RenameResult::Unsupported;
}

RenameResult renameToNew(const Name&, const Name&)
{
    return RenameResult::Unsupported;
}

} // namespace platform::system
