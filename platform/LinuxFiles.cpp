// The file calls on Linux that POSIX lacks or makes otherwise: O_TMPFILE, renameat2, fallocate,
// statx, statfs, syncfs, extended attributes and /proc. The rest is UnixFiles.cpp's.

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

std::optional<Handle> ownDescriptor(const Name& name)
{
    return ownDescriptorAmong(name, {"/dev/fd/", "/proc/self/fd/"});
}

Handle createUnnamed(const Name& directory)
{
    // Kernels and file systems without unnamed files say EISDIR or EOPNOTSUPP.
    const int file = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (file < 0 && errno == EISDIR) {
        errno = EOPNOTSUPP;
    }
    return file;
}

bool giveName(Handle file, const Name& name)
{
    return linkat(descriptorOf(file), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

std::optional<Name> ownName(Handle file)
{
    return Name("/proc/self/fd/" + std::to_string(descriptorOf(file)));
}

// In an append-only directory names can be added but not removed or renamed, so a temporary name
// could not be cleared away.
bool namesArePermanent(const Name& directory)
{
    struct statx status {};
    // The attribute counts just when the mask says the file system reports it. A failed statx
    // gives false.
    return statx(AT_FDCWD, directory.c_str(), 0, 0, &status) == 0 &&
           (status.stx_attributes_mask & status.stx_attributes & STATX_ATTR_APPEND) != 0;
}

bool spaceComesWithWrites(Handle file)
{
    struct statfs fileSystem {};
    return fstatfs(descriptorOf(file), &fileSystem) == 0 && fileSystem.f_type == TMPFS_MAGIC;
}

bool reserve(Handle file, std::uint64_t size, bool keepSize)
{
    return fallocate(descriptorOf(file), keepSize ? FALLOC_FL_KEEP_SIZE : 0, 0, static_cast<off_t>(size)) ==
           0;
}

void copyExtendedAttributes(const Name& from, Handle file)
{
    const ssize_t listSize = listxattr(from.c_str(), nullptr, 0);
    if (listSize <= 0) {
        return;
    }
    std::vector<char> names(static_cast<std::size_t>(listSize));
    // If the list has grown since its size was asked, this returns -1 and the loop copies nothing.
    const ssize_t listed = listxattr(from.c_str(), names.data(), names.size());
    std::vector<char> value;
    for (ssize_t at = 0; at < listed;) {
        const char* name = names.data() + at;
        // Names lie back to back, each ended by a zero byte: for "user.a" and "user.bc" the offset
        // goes from 0 to 7 to 15.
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

// Covers the contents and what is needed to read them back, such as the size, but not the
// directory entry; that takes flushDirectory.
bool flushData(Handle file)
{
    return fdatasync(descriptorOf(file)) == 0;
}

bool exchange(const Name& first, const Name& second)
{
    return succeeded(renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE));
}

bool renameToNew(const Name& from, const Name& to)
{
    return succeeded(renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
}

namespace {

// The file systems whose files are the kernel's own settings and state. configfs and fusectl
// have no constant in <linux/magic.h>. The magic numbers are 32 bits: f_type is a signed int on
// 32-bit ARM, where those past 2^31 read negative, so the switch reads its 32 bits unsigned.
bool isPseudoFileSystem(const struct statfs& fileSystem)
{
    constexpr std::uint32_t configfsMagic = 0x62656570;
    constexpr std::uint32_t fusectlMagic = 0x65735543;
    switch (static_cast<std::uint32_t>(fileSystem.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
    case configfsMagic:
    case fusectlMagic:
        return true;
    default:
        return false;
    }
}

} // namespace

bool onPseudoFileSystem(const Name& name)
{
    struct statfs fileSystem {};
    if (statfs(name.c_str(), &fileSystem) == 0) {
        return isPseudoFileSystem(fileSystem);
    }
    const Name directory = name.has_parent_path() ? name.parent_path() : Name(".");
    return errno == ENOENT && statfs(directory.c_str(), &fileSystem) == 0 && isPseudoFileSystem(fileSystem);
}

bool onPseudoFileSystem(Handle file)
{
    struct statfs fileSystem {};
    return fstatfs(descriptorOf(file), &fileSystem) == 0 && isPseudoFileSystem(fileSystem);
}

bool flushFileSystem(Handle file)
{
    return syncfs(descriptorOf(file)) == 0;
}

} // namespace platform::system
