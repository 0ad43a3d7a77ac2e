// The file calls Linux and the other POSIX systems make alike, with POSIX.1-2008 calls and
// flock, and the translation of errno; LinuxFiles.cpp and PosixFiles.cpp add those each makes
// its own way (UnixFiles.h).

#include "UnixFiles.h"

#include "platform/CommandLineArguments.h"
#include "platform/InputStreams.h"
#include "platform/StandardDescriptors.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// The sticky bit: its name is XSI's, the bit the same on every system.
#ifdef S_ISVTX
constexpr mode_t stickyBit = S_ISVTX;
#else
constexpr mode_t stickyBit = 01000;
#endif

// When the file's content last changed: Apple's struct stat names POSIX's st_mtim st_mtimespec.
const struct timespec& modificationTimeOf(const struct stat& status)
{
#ifdef __APPLE__
    return status.st_mtimespec;
#else
    return status.st_mtim;
#endif
}

NodeStatus statusFrom(const struct stat& status)
{
    NodeStatus node;
    node.type = S_ISREG(status.st_mode)   ? NodeType::Regular
                : S_ISDIR(status.st_mode) ? NodeType::Directory
                                          : NodeType::Other;
    node.identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    node.size = static_cast<std::uint64_t>(status.st_size);
    node.modifiedSeconds = modificationTimeOf(status).tv_sec;
    node.modifiedNanoseconds = modificationTimeOf(status).tv_nsec;
    node.permissions = status.st_mode & 07777;
    node.owner = status.st_uid;
    node.group = status.st_gid;
    node.sharedAndSticky =
        S_ISDIR(status.st_mode) && (status.st_mode & stickyBit) != 0 && (status.st_mode & S_IWOTH) != 0;
    return node;
}

// The signals that end a process by default and may arrive at any moment: held back while the
// clean-up's state changes. The real-time signals, where there are any, join them at
// installation; those beyond POSIX's own join where the system has them.
constexpr int asynchronousSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM, SIGTERM,
    SIGUSR1,   SIGUSR2, SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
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
#ifdef SIGRTMIN
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
        sigaddset(&set, signalNumber);
    }
#endif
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

// The number N of "/dev/fd/N" and the like (N after one of `directories`); -1 for any other
// name.
int descriptorNumberIn(const std::string& name, std::initializer_list<const char*> directories)
{
    if (name == "/dev/stdout") {
        return 1;
    }
    if (name == "/dev/stderr") {
        return 2;
    }
    for (const char* prefix : directories) {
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

bool succeeded(int returned)
{
    if (returned != 0 && errno == EINVAL) {
        errno = EOPNOTSUPP;
    }
    return returned == 0;
}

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
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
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

std::optional<Handle> ownDescriptorAmong(const Name& name, std::initializer_list<const char*> directories)
{
    const int number = descriptorNumberIn(name.native(), directories);
    if (number < 0) {
        return std::nullopt;
    }
    // A descriptor named but not copied is still no file to follow the name to.
    const int copy = fcntl(number, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return Handle{noHandle};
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

bool linkTo(const Name& existing, const Name& name)
{
    return linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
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
#ifdef SIGRTMIN
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
        handle(signalNumber, action);
    }
#endif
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

bool removeFrom(Handle directory, const Name& name)
{
    if (directory == noHandle) {
        return unlink(name.c_str()) == 0;
    }
    return unlinkat(descriptorOf(directory), name.filename().c_str(), 0) == 0;
}

// These systems read every name as a file of that name: devices live under /dev, ':' is a
// character like any other, and a directory entry has one spelling.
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

// A named file has no such mark here; only an unnamed one (Linux's O_TMPFILE) goes with its
// descriptor.
bool removeWithHandle(Handle, bool)
{
    return false;
}

} // namespace system

} // namespace platform
