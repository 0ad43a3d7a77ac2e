// The operating system's file calls, as the file layer uses them. One file per platform
// implements them (LinuxFiles.cpp, PosixFiles.cpp, WindowsFiles.cpp, the first two over the
// calls they make alike in UnixFiles.cpp); each only translates system calls and their errors,
// and every rule about which call to make when, and what an error means, lives in the code that
// calls them.
#pragma once

#include "platform/FileIdentity.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform::system {

using Name = std::filesystem::path;
using NameCharacter = Name::value_type;

// An open file: a descriptor on Linux, a HANDLE on Windows.
using Handle = std::intptr_t;
constexpr Handle noHandle = -1;

// The longest name one directory entry may have, in the platform's characters.
constexpr std::size_t nameLimit = 255;

// Why a call failed, as every platform can say it.
enum class Error {
    Io,           // the device failed (EIO)
    NoSpace,      // no room left, or over the quota (ENOSPC, EDQUOT)
    Interrupted,  // a signal cut the call short (EINTR)
    Denied,       // not permitted, or read-only (EACCES, EPERM, EROFS)
    TooManyFiles, // the process or system can open no more files (EMFILE, ENFILE)
    Unsupported,  // the file system or platform can't do it (ENOSYS, EOPNOTSUPP)
    CrossDevice,  // the names are on different file systems (EXDEV)
    Exists,       // the name is taken (EEXIST)
    NotFound,     // nothing has the name (ENOENT)
    Busy,         // another process holds the file for now (EBUSY, a sharing violation)
    Other,
};
// Why the last call of this seam that failed failed; read it right after the failure.
Error lastError();

enum class NodeType { Missing, Regular, Directory, Other };

// What the file system says about an open file or the file a name leads to.
struct NodeStatus {
    NodeType type = NodeType::Missing;
    FileIdentity identity;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    // The platform's own permission data, copied as a whole onto a file that replaces this one:
    // mode, owner and group on Linux; the attributes on Windows.
    std::uint32_t permissions = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    // Whether the file may be replaced by a rename (Windows refuses for a read-only file).
    bool replaceable = true;
    // A directory anyone may add names to but only their owners remove (sticky and
    // world-writable on Linux, such as /tmp); never on Windows.
    bool sharedAndSticky = false;
};

// Opens `name` for reading without waiting for a writer (a FIFO can't hang the run).
Handle openForReading(const Name& name);
// Opens the existing `name` for writing, neither creating nor truncating it, nor following a
// symbolic link in its last component.
Handle openForWriting(const Name& name);
// Opens the directory `name` to lock it and flush its entries.
Handle openDirectory(const Name& name);
// The status of an open file; nullopt when the system can't tell.
std::optional<NodeStatus> statusOf(Handle file);
// The status of what `name` leads to, links followed; type Missing when nothing is there.
std::optional<NodeStatus> statusOfName(const Name& name);

struct Link {
    Name target; // relative links made relative to the link's directory
    std::uint32_t owner = 0;
};
// The symbolic link `name`; nullopt when `name` is not a link. `failed` is set when it is one
// but can't be read.
std::optional<Link> readLink(const Name& name, bool& failed);
// Who runs the process, as link owners are told apart.
std::uint32_t processOwner();
// A copy of the process's own open descriptor that `name` designates (/dev/stdout, /dev/fd/N,
// and the like, as the platform names them); nullopt when it names none, noHandle when it names
// one that can't be copied.
std::optional<Handle> ownDescriptor(const Name& name);
bool close(Handle file);

// Reads up to `capacity` bytes; nullopt when the read failed, 0 at the end.
std::optional<std::size_t> read(Handle file, unsigned char* bytes, std::size_t capacity);
// Reads up to `capacity` bytes from `offset` on; nullopt when the read failed, 0 at the end.
// Where `read` goes on afterwards is the platform's: as it was on Linux, just past these bytes
// on Windows.
std::optional<std::size_t> readAt(Handle file, std::uint64_t offset, unsigned char* bytes,
                                  std::size_t capacity);
// Writes all `size` bytes, or fails; a reader that went away is a failure, not a signal.
bool writeAll(Handle file, const char* bytes, std::size_t size);
// Whether the interrupt clean-up runs beside the run, on a thread of its own (Windows' console
// handler), rather than in place of it (a signal handler): then only calls made with the
// interrupts held are sure not to come after it.
bool cleanUpRunsAlongside();

// Creates the new file `name` with the permissions a new file gets in its directory, hidden
// from listings where the platform has such a flag. Never opens an existing file.
Handle createNew(const Name& name);
// Creates a file without a name in `directory`, as createNew would.
Handle createUnnamed(const Name& directory);
// Gives the unnamed `file` the new name `name`; fails when `name` exists.
bool giveName(Handle file, const Name& name);
// A name of the process's own open `file` that leads to the file itself (/proc/self/fd/N on
// Linux), which linkTo takes where giveName needs a privilege; nullopt where there is none.
std::optional<Name> ownName(Handle file);
// Makes the new name `name` lead to the file `existing` leads to, links followed.
bool linkTo(const Name& existing, const Name& name);
// Whether names added to `directory` can't be removed or renamed again (append-only).
bool namesArePermanent(const Name& directory);

// Whether the file system allocates the file's space only as it is written, so that reserving
// it saves nothing (in memory, as tmpfs).
bool spaceComesWithWrites(Handle file);
// Reserves `size` bytes for the file so the file system allocates it at once; with
// `keepSize`, the file's size stays as it is.
bool reserve(Handle file, std::uint64_t size, bool keepSize);
bool truncateToEmpty(Handle file);
// Gives a new file the permissions it ends with: those of the file it replaces (and its owner,
// where the process may set it), or, with no `replaced`, those of a new file in its directory.
bool givePermissions(Handle file, const std::optional<NodeStatus>& replaced);
// Copies the extended attributes (access control lists among them) of the file `from` onto
// `file`, each one the process may set.
void copyExtendedAttributes(const Name& from, Handle file);
// Waits for the exclusive advisory lock of the open `file`, held until it is closed;
// Unsupported where the platform or file system has no such locks.
bool lockExclusive(Handle file);
// Waits until no other process holds the lock of the open `directory`, and takes it; the lock
// to hand to unlockDirectory, or noHandle when it can't be had (Unsupported as for
// lockExclusive).
Handle lockDirectory(Handle directory);
void unlockDirectory(Handle lock);
// Makes the file's data durable.
bool flushData(Handle file);
// Makes the entries of a directory opened with openDirectory durable; Unsupported where the
// file system can't flush a directory on its own.
bool flushDirectory(Handle directory);

// Renames `from` over `to`, replacing what `to` names.
bool replace(const Name& from, const Name& to);
// Whether a rename the system refuses may be allowed a moment later: Windows refuses one for
// as long as another process opens or replaces the same target.
bool renameRefusalsPass();
// Swaps the files `first` and `second` name, both of which exist.
bool exchange(const Name& first, const Name& second);
// Renames `from` to `to` where `to` names nothing; Exists when it does.
bool renameToNew(const Name& from, const Name& to);
bool remove(const Name& name);
// Lets about `milliseconds` pass.
void pause(unsigned milliseconds);

// The time now, in whole seconds on the scale of NodeStatus::modifiedSeconds.
std::int64_t currentSeconds();

// A number that differs between processes and over time, for names no other run picks.
std::uint64_t uniqueSeed();

// Installs `cleanUp` to run when a signal or console event would end the process; the process
// then ends as it would have. A broken pipe from the process's own write is no such event: the
// write fails instead. `cleanUp` may only use removeNow and truncateNow.
void installInterruptCleanUp(void (*cleanUp)());
// Async-signal-safe removal of a file, from the open `directory` it is in as removeFrom does, and
// emptying of an open file.
void removeNow(Handle directory, const NameCharacter* name);
void truncateNow(Handle file);

// Keep the interrupt clean-up from running while the state it reads changes, and let it run
// again; holds nest. A clean-up held back runs at the outermost release.
void holdInterrupts();
void releaseInterrupts();

// Whether the file `name` leads to (or, where nothing is there, its directory) is on a file
// system the kernel makes up as it is read, such as procfs, sysfs, debugfs or cgroupfs: its
// files are the kernel's settings, never a place for data. False where the platform has none.
bool onPseudoFileSystem(const Name& name);
bool onPseudoFileSystem(Handle file);
// Makes every change to the file system the open `file` is on durable, names included.
bool flushFileSystem(Handle file);
// Removes `name` from the open `directory` it is in, which keeps working when the directory is
// renamed meanwhile; by the whole name where `directory` is noHandle.
bool removeFrom(Handle directory, const Name& name);
// Names the platform reads as something other than a file of that name.
enum class DeviceName {
    None,      // an ordinary name
    Exact,     // a device's name alone, as one names the device itself ("NUL", "com1")
    Disguised, // a device's name with more after it, looking like a file ("COM1.svf", "nul.txt")
};
// Whether the last component of `name` is read as a device in every directory (Windows' CON,
// PRN, AUX, NUL, COM1-9 and LPT1-9, in any case); None where the platform has no such names.
DeviceName deviceName(const Name& name);
// Whether the last component of `name` names a stream of a file rather than a file (Windows'
// "file:stream"); false where ':' is a character like any other.
bool namesStream(const Name& name);
// Whether the existing file `name` leads to is reached only through another spelling of its
// last component than its own, beyond case (Windows' 8.3 short name); false where the
// platform has no such spellings.
bool reachedThroughAlias(const Name& name);
// Marks the open `file`, made by createNew, to be removed as its last handle closes, or with
// `removed` false clears the mark again; false where the platform has no such mark. A file so
// marked goes even with a process ended unawares, or held open by another.
bool removeWithHandle(Handle file, bool removed);

} // namespace platform::system
