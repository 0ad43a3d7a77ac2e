// The file calls on the POSIX systems other than Linux (macOS, the BSDs) that UnixFiles.cpp
// leaves to each: with POSIX.1-2008 alone there are no unnamed files, no name exchange, no
// rename that keeps an existing name, no portable extended attributes, no file system type, no
// reservation that keeps a file's size and no flush of one file system alone. A file's data
// reaches the disk through F_FULLFSYNC where the system has it (Apple's fsync stops at the
// drive's cache), else fdatasync, else fsync.

// sync is of POSIX's XSI part, which every one of these systems has: a build held to POSIX
// alone asks for it too.
#if defined(_POSIX_C_SOURCE) && !defined(_XOPEN_SOURCE)
#define _XOPEN_SOURCE 700 // NOLINT(bugprone-reserved-identifier): the system headers read it
#endif

#include "UnixFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::system {

namespace {

// Fails a call the system has no way to make, as Unsupported.
bool unsupported()
{
    errno = EOPNOTSUPP;
    return false;
}

} // namespace

std::optional<Handle> ownDescriptor(const Name& name)
{
    return ownDescriptorAmong(name, {"/dev/fd/"});
}

Handle createUnnamed(const Name&)
{
    errno = EOPNOTSUPP;
    return noHandle;
}

bool giveName(Handle, const Name&)
{
    return unsupported();
}

std::optional<Name> ownName(Handle)
{
    return std::nullopt;
}

// No portable call tells an append-only directory (the BSDs' chflags flags) apart.
bool namesArePermanent(const Name&)
{
    return false;
}

// No portable call tells a file system in memory apart.
bool spaceComesWithWrites(Handle)
{
    return false;
}

// Reserving is left out: posix_fallocate can't keep a file's size, zeroes a file system in
// memory page by page, and where the file system can't reserve, glibc's emulation writes a byte
// into every block, which a FUSE FAT stick was seen to leave as zeros over the text written after
// it. A full disk still fails the write that finds it full.
bool reserve(Handle, std::uint64_t, bool)
{
    return unsupported();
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

bool exchange(const Name&, const Name&)
{
    return unsupported();
}

bool renameToNew(const Name&, const Name&)
{
    return unsupported();
}

// Nothing portable tells a kernel's pseudo file system apart; the BSDs and macOS keep no
// settings as files (procfs, where mounted, is read-only).
bool onPseudoFileSystem(const Name&)
{
    return false;
}

bool onPseudoFileSystem(Handle)
{
    return false;
}

// POSIX flushes one file (fsync) or every file system (sync), not one file system: the file
// first, then all of them. sync waits for the writes on Linux and the BSDs; POSIX itself lets it
// return once they are under way, as macOS's does.
bool flushFileSystem(Handle file)
{
    const bool flushed = fsync(descriptorOf(file)) == 0 || errno == EINVAL;
    sync();
    return flushed;
}

} // namespace platform::system
