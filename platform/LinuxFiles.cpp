// The file calls on Linux: POSIX, plus O_TMPFILE, renameat2, fallocate, statx, extended
// attributes and /proc for what POSIX lacks.

#include "platform/SystemFiles.h"

#include "platform/CommandLineArguments.h"
#include "platform/InputStreams.h"
#include "platform/StandardDescriptors.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

std::vector<std::filesystem::path> commandLineArguments(int argc, char** argv)
{
    return std::vector<std::filesystem::path>(argv + 1, argv + argc);
}

std::FILE* openStream(const std::filesystem::path& name)
{
    return std::fopen(name.c_str(), "rb");
}

// POSIX streams never translate line ends.
std::FILE* binaryStandardInput()
{
    return stdin;
}

bool openClosedStandardDescriptors()
{
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor, which is this one: those below it are open by now.
        const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
        if (opened != descriptor) {
            if (opened >= 0) {
                ::close(opened);
            }
            return false;
        }
    }
    return true;
}

namespace system {

namespace {

int descriptorOf(Handle file)
{
    return static_cast<int>(file);
}

NodeStatus statusFrom(const struct stat& status)
{
    NodeStatus node;
    node.type = S_ISREG(status.st_mode)   ? NodeType::Regular
                : S_ISDIR(status.st_mode) ? NodeType::Directory
                                          : NodeType::Other;
    node.identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    node.size = static_cast<std::uint64_t>(status.st_size);
    node.modifiedSeconds = status.st_mtim.tv_sec;
    node.modifiedNanoseconds = status.st_mtim.tv_nsec;
    node.permissions = status.st_mode & 07777;
    node.owner = status.st_uid;
    node.group = status.st_gid;
    node.sharedAndSticky =
        S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0 && (status.st_mode & S_IWOTH) != 0;
    return node;
}

// The signals that end a process by default and may arrive at any moment: held back while the
// clean-up's state changes. The real-time signals join them at installation.
constexpr int asynchronousSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM,
                                       SIGTERM,   SIGUSR1, SIGUSR2, SIGPOLL,   SIGPROF,
                                       SIGVTALRM, SIGXCPU, SIGXFSZ, SIGSTKFLT, SIGPWR};
// Those a fault or abort raises: never held back, but cleaned up after all the same.
constexpr int faultSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP};

void (*interruptCleanUp)() = nullptr;

extern "C" void cleanUpAndEnd(int signalNumber, siginfo_t* signal, void*)
{
    // The kernel's SIGPIPE for a write of our own to a pipe without reader: that write fails.
    if (signalNumber == SIGPIPE && signal->si_code == SI_USER && signal->si_pid == getpid()) {
        return;
    }
    interruptCleanUp();
    // End by the same signal, so the caller sees the interruption.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigaction(signalNumber, &defaultAction, nullptr);
    raise(signalNumber);
}

sigset_t heldSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : asynchronousSignals) {
        sigaddset(&set, signalNumber);
    }
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
        sigaddset(&set, signalNumber);
    }
    return set;
}

void handle(int signalNumber, const struct sigaction& action)
{
    struct sigaction previous {};
    // A signal the caller chose to ignore (nohup, or a test of write errors) stays ignored.
    if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
        sigaction(signalNumber, &action, nullptr);
    }
}

int holdDepth = 0;
sigset_t maskBeforeHold;

// renameat2 and fsync say EINVAL for a flag or a file the file system has no support for.
bool succeeded(int returned)
{
    if (returned != 0 && errno == EINVAL) {
        errno = EOPNOTSUPP;
    }
    return returned == 0;
}

// The number N of "/dev/fd/N" and the like; -1 for any other name.
int descriptorNumberIn(const std::string& name)
{
    if (name == "/dev/stdout") {
        return 1;
    }
    if (name == "/dev/stderr") {
        return 2;
    }
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::string start(prefix);
        if (name.size() > start.size() && name.compare(0, start.size(), start) == 0 &&
            name.find_first_not_of("0123456789", start.size()) == std::string::npos &&
            name.size() - start.size() < 9) {
            return std::atoi(name.c_str() + start.size());
        }
    }
    return -1;
}

} // namespace

Error lastError()
{
    switch (errno) {
    case EIO:
        return Error::Io;
    case ENOSPC:
    case EDQUOT:
        return Error::NoSpace;
    case EINTR:
        return Error::Interrupted;
    case EACCES:
    case EPERM:
    case EROFS:
        return Error::Denied;
    case EMFILE:
    case ENFILE:
        return Error::TooManyFiles;
    case ENOSYS:
    case EOPNOTSUPP:
    case ENOLCK:
        return Error::Unsupported;
    case EXDEV:
        return Error::CrossDevice;
    case EEXIST:
        return Error::Exists;
    case ENOENT:
        return Error::NotFound;
    case EBUSY:
    case ETXTBSY:
        return Error::Busy;
    default:
        return Error::Other;
    }
}

Handle openForReading(const Name& name)
{
    return open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

Handle openForWriting(const Name& name)
{
    return open(name.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
}

Handle openDirectory(const Name& name)
{
    return open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::optional<NodeStatus> statusOf(Handle file)
{
    struct stat status {};
    if (fstat(descriptorOf(file), &status) != 0) {
        return std::nullopt;
    }
    return statusFrom(status);
}

std::optional<NodeStatus> statusOfName(const Name& name)
{
    struct stat status {};
    if (stat(name.c_str(), &status) == 0) {
        return statusFrom(status);
    }
    if (errno == ENOENT) {
        return NodeStatus{};
    }
    return std::nullopt;
}

std::optional<Link> readLink(const Name& name, bool& failed)
{
    struct stat status {};
    if (lstat(name.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
        return std::nullopt;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlink(name.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        failed = true;
        return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(length));
    const Name targetName(target);
    return Link{targetName.is_absolute() ? targetName : name.parent_path() / targetName, status.st_uid};
}

std::uint32_t processOwner()
{
    return geteuid();
}

std::optional<Handle> ownDescriptor(const Name& name)
{
    const int number = descriptorNumberIn(name.native());
    if (number < 0) {
        return std::nullopt;
    }
    const int copy = fcntl(number, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return std::nullopt;
    }
    return copy;
}

bool close(Handle file)
{
    return ::close(descriptorOf(file)) == 0;
}

std::optional<std::size_t> read(Handle file, unsigned char* bytes, std::size_t capacity)
{
    for (;;) {
        const ssize_t count = ::read(descriptorOf(file), bytes, capacity);
        if (count >= 0) {
            return static_cast<std::size_t>(count);
        }
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
}

std::optional<std::size_t> readAt(Handle file, std::uint64_t offset, unsigned char* bytes,
                                  std::size_t capacity)
{
    for (;;) {
        const ssize_t count = ::pread(descriptorOf(file), bytes, capacity, static_cast<off_t>(offset));
        if (count >= 0) {
            return static_cast<std::size_t>(count);
        }
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
}

bool writeAll(Handle file, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(descriptorOf(file), bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// A signal handler runs in place of the code it interrupts.
bool cleanUpRunsAlongside()
{
    return false;
}

Handle createNew(const Name& name)
{
    return open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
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

bool linkTo(const Name& existing, const Name& name)
{
    return linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool namesArePermanent(const Name& directory)
{
    struct statx status {};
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

bool truncateToEmpty(Handle file)
{
    return ftruncate(descriptorOf(file), 0) == 0;
}

bool givePermissions(Handle file, const std::optional<NodeStatus>& replaced)
{
    if (!replaced) {
        // Created with the umask and the directory's default ACL applied, as any new file.
        return true;
    }
    // Where the process may not hand the file to the old owner, it keeps its own and tries the
    // group alone, as a program rewriting the file in place would.
    const int descriptor = descriptorOf(file);
    const bool ownedAsBefore = fchown(descriptor, replaced->owner, replaced->group) == 0 ||
                               fchown(descriptor, static_cast<uid_t>(-1), replaced->group) == 0;
    static_cast<void>(ownedAsBefore);
    // A file system that stores no modes (FAT or exFAT through FUSE) has none to give, as cp -p
    // finds there.
    return fchmod(descriptor, static_cast<mode_t>(replaced->permissions)) == 0 || errno == ENOSYS ||
           errno == EOPNOTSUPP;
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

bool lockExclusive(Handle file)
{
    while (flock(descriptorOf(file), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

Handle lockDirectory(Handle directory)
{
    return lockExclusive(directory) ? directory : noHandle;
}

void unlockDirectory(Handle lock)
{
    flock(descriptorOf(lock), LOCK_UN);
}

bool flushData(Handle file)
{
    return fdatasync(descriptorOf(file)) == 0;
}

bool flushDirectory(Handle directory)
{
    return succeeded(fsync(descriptorOf(directory)));
}

bool replace(const Name& from, const Name& to)
{
    return rename(from.c_str(), to.c_str()) == 0;
}

bool renameRefusalsPass()
{
    return false;
}

bool exchange(const Name& first, const Name& second)
{
    return succeeded(renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE));
}

bool renameToNew(const Name& from, const Name& to)
{
    return succeeded(renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
}

bool remove(const Name& name)
{
    return unlink(name.c_str()) == 0;
}

void pause(unsigned milliseconds)
{
    const struct timespec interval {
        static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000
    };
    nanosleep(&interval, nullptr);
}

std::int64_t currentSeconds()
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

std::uint64_t uniqueSeed()
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_nsec) ^ static_cast<std::uint64_t>(now.tv_sec) << 30 ^
           static_cast<std::uint64_t>(getpid()) << 42;
}

void installInterruptCleanUp(void (*cleanUp)())
{
    if (interruptCleanUp != nullptr) {
        return;
    }
    interruptCleanUp = cleanUp;
    struct sigaction action {};
    action.sa_sigaction = cleanUpAndEnd;
    action.sa_flags = SA_SIGINFO;
    action.sa_mask = heldSignals();
    for (int signalNumber : asynchronousSignals) {
        handle(signalNumber, action);
    }
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
        handle(signalNumber, action);
    }
    for (int signalNumber : faultSignals) {
        handle(signalNumber, action);
    }
}

void removeNow(Handle directory, const NameCharacter* name)
{
    if (directory == noHandle) {
        unlink(name);
        return;
    }
    const char* filename = std::strrchr(name, '/');
    unlinkat(descriptorOf(directory), filename == nullptr ? name : filename + 1, 0);
}

void truncateNow(Handle file)
{
    // Should this fail, there is nothing more a signal handler can do.
    const int emptied = ftruncate(descriptorOf(file), 0);
    static_cast<void>(emptied);
}

void holdInterrupts()
{
    if (holdDepth++ == 0) {
        const sigset_t held = heldSignals();
        sigprocmask(SIG_BLOCK, &held, &maskBeforeHold);
    }
}

void releaseInterrupts()
{
    if (--holdDepth == 0) {
        sigprocmask(SIG_SETMASK, &maskBeforeHold, nullptr);
    }
}

namespace {

// The file systems whose files are the kernel's own settings and state. configfs and fusectl
// have no constant in <linux/magic.h>.
bool isPseudoFileSystem(const struct statfs& fileSystem)
{
    constexpr decltype(fileSystem.f_type) configfsMagic = 0x62656570;
    constexpr decltype(fileSystem.f_type) fusectlMagic = 0x65735543;
    switch (fileSystem.f_type) {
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

bool removeFrom(Handle directory, const Name& name)
{
    if (directory == noHandle) {
        return unlink(name.c_str()) == 0;
    }
    return unlinkat(descriptorOf(directory), name.filename().c_str(), 0) == 0;
}

// Linux reads every name as a file of that name: devices live under /dev, ':' is a character
// like any other, and a directory entry has one spelling.
DeviceName deviceName(const Name&)
{
    return DeviceName::None;
}

bool namesStream(const Name&)
{
    return false;
}

bool reachedThroughAlias(const Name&)
{
    return false;
}

// A named file has no such mark on Linux; the unnamed file (O_TMPFILE) goes with its descriptor.
bool removeWithHandle(Handle, bool)
{
    return false;
}

} // namespace system

} // namespace platform
