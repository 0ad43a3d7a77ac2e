// The operating system's file calls, as the file layer uses them. One file per platform
// implements them (LinuxFiles.cpp, PosixFiles.cpp, WindowsFiles.cpp, the first two over the
// calls they make alike in UnixFiles.cpp); each only translates system calls, and every rule
// about which call to make when lives in the code that calls them.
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
// Opens the directory `name` to lock it and flush its entries; noHandle where the platform
// can't.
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
// and the like, as the platform names them); nullopt when it names none.
std::optional<Handle> ownDescriptor(const Name& name);
bool close(Handle file);

// Reads up to `capacity` bytes; nullopt when the read failed, 0 at the end.
std::optional<std::size_t> read(Handle file, unsigned char* bytes, std::size_t capacity);
// Writes all `size` bytes, or fails; a reader that went away is a failure, not a signal.
bool writeAll(Handle file, const char* bytes, std::size_t size);

enum class CreateResult { Created, NameTaken, DirectoryRefuses, Failed };
// Creates the new file `name` with the permissions a new file gets in its directory, hidden
// from listings where the platform has such a flag. Never opens an existing file.
Handle createNew(const Name& name, CreateResult& result);
// Creates a file without a name in `directory`, as createNew would; noHandle where the file
// system (or platform) can't, and `result` says why.
Handle createUnnamed(const Name& directory, CreateResult& result);
// Gives the unnamed `file` the new name `name`; fails when `name` exists.
bool giveName(Handle file, const Name& name);
// Whether names added to `directory` can't be removed or renamed again (append-only).
bool namesArePermanent(const Name& directory);

enum class ReserveResult { Reserved, NotNeeded, NoSpace, Failed };
// Reserves `size` bytes for the file so the file system allocates it at once; with
// `keepSize`, the file's size stays as it is.
ReserveResult reserve(Handle file, std::uint64_t size, bool keepSize);
bool truncateToEmpty(Handle file);
// Gives a new file the permissions it ends with: those of the file it replaces (and its owner,
// where the process may set it), or, with no `replaced`, those of a new file in its directory.
bool givePermissions(Handle file, const std::optional<NodeStatus>& replaced);
// Copies the extended attributes (access control lists among them) of the file `from` onto
// `file`, each one the process may set.
void copyExtendedAttributes(const Name& from, Handle file);
// Waits for the exclusive advisory lock of the open `file`, held until it is closed; true
// where the platform has no such locks.
bool lockExclusive(Handle file);
// Waits until no other process holds the lock of the open `directory`, and takes it; the lock
// to hand to unlockDirectory, or noHandle where the platform has no such lock.
Handle lockDirectory(Handle directory);
void unlockDirectory(Handle lock);
// Makes the file's data durable.
bool flushData(Handle file);
// Makes the entries of a directory opened with openDirectory durable.
bool flushDirectory(Handle directory);

enum class RenameResult { Done, Unsupported, Failed };
// Renames `from` over `to`, replacing what `to` names.
bool replace(const Name& from, const Name& to);
// Swaps the files `first` and `second` name, both of which exist.
RenameResult exchange(const Name& first, const Name& second);
// Renames `from` to `to` where `to` names nothing; Failed when it does.
RenameResult renameToNew(const Name& from, const Name& to);
bool remove(const Name& name);

// A number that differs between processes and over time, for names no other run picks.
std::uint64_t uniqueSeed();

// Installs `cleanUp` to run when a signal or console event would end the process; the process
// then ends as it would have. A broken pipe from the process's own write is no such event: the
// write fails instead. `cleanUp` may only use removeNow and truncateNow.
void installInterruptCleanUp(void (*cleanUp)());
// Async-signal-safe removal of a file by name and emptying of an open file.
void removeNow(const NameCharacter* name);
void truncateNow(Handle file);

// Keep the interrupt clean-up from running while the state it reads changes, and let it run
// again; holds nest. A clean-up held back runs at the outermost release.
void holdInterrupts();
void releaseInterrupts();

} // namespace platform::system
