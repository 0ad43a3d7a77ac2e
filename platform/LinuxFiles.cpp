// The file calls on Linux that POSIX lacks or makes otherwise: O_TMPFILE, renameat2, fallocate,
// statx, extended attributes and /proc. The rest is UnixFiles.cpp's.

#include "UnixFiles.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace platform::system {

namespace {

RenameResult renameResult(int returned)
{
    if (returned == 0) {
        return RenameResult::Done;
    }
    return errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ? RenameResult::Unsupported
                                                                     : RenameResult::Failed;
}

} // namespace

std::optional<Handle> ownDescriptor(const Name& name)
{
    return ownDescriptorAmong(name, {"/dev/fd/", "/proc/self/fd/"});
}

Handle createUnnamed(const Name& directory, CreateResult& result)
{
    const int file = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    result = createResult(file);
    return file;
}

bool giveName(Handle file, const Name& name)
{
    // Linking a descriptor itself needs a privilege; its /proc name works for everyone.
    if (linkat(descriptorOf(file), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) {
        return true;
    }
    const std::string procName = "/proc/self/fd/" + std::to_string(descriptorOf(file));
    return linkat(AT_FDCWD, procName.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool namesArePermanent(const Name& directory)
{
    struct statx status {};
    return statx(AT_FDCWD, directory.c_str(), 0, 0, &status) == 0 &&
           (status.stx_attributes_mask & status.stx_attributes & STATX_ATTR_APPEND) != 0;
}

ReserveResult reserve(Handle file, std::uint64_t size, bool keepSize)
{
    // In memory (tmpfs) there is no allocation to save: reserving only zeroes pages the text then
    // overwrites.
    struct statfs fileSystem {};
    if (fstatfs(descriptorOf(file), &fileSystem) == 0 && fileSystem.f_type == TMPFS_MAGIC) {
        return ReserveResult::NotNeeded;
    }
    if (fallocate(descriptorOf(file), keepSize ? FALLOC_FL_KEEP_SIZE : 0, 0, static_cast<off_t>(size)) == 0) {
        return ReserveResult::Reserved;
    }
    switch (errno) {
    case EOPNOTSUPP:
    case ENOSYS:
        return ReserveResult::NotNeeded;
    case ENOSPC:
    case EDQUOT:
        return ReserveResult::NoSpace;
    default:
        return ReserveResult::Failed;
    }
}

void copyExtendedAttributes(const Name& from, Handle file)
{
    const ssize_t listSize = listxattr(from.c_str(), nullptr, 0);
    if (listSize <= 0) {
        return;
    }
    std::vector<char> names(static_cast<std::size_t>(listSize));
    const ssize_t listed = listxattr(from.c_str(), names.data(), names.size());
    std::vector<char> value;
    for (ssize_t at = 0; at < listed;) {
        const char* name = names.data() + at;
        at += static_cast<ssize_t>(std::char_traits<char>::length(name)) + 1;
        const ssize_t valueSize = getxattr(from.c_str(), name, nullptr, 0);
        if (valueSize < 0) {
            continue;
        }
        value.resize(static_cast<std::size_t>(valueSize));
        const ssize_t got = getxattr(from.c_str(), name, value.data(), value.size());
        // One the process may not set (a trusted or security attribute) is left out.
        if (got >= 0) {
            fsetxattr(descriptorOf(file), name, value.data(), static_cast<std::size_t>(got), 0);
        }
    }
}

bool flushData(Handle file)
{
    return fdatasync(descriptorOf(file)) == 0;
}

RenameResult exchange(const Name& first, const Name& second)
{
    return renameResult(renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE));
}

RenameResult renameToNew(const Name& from, const Name& to)
{
    return renameResult(renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
}

} // namespace platform::system
