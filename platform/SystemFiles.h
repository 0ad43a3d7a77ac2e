// The operating system's file calls, as the file layer uses them. One file per platform
// implements them (LinuxFiles.cpp, WindowsFiles.cpp); each only translates system calls, and
// every rule about which call to make when lives in the code that calls them.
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
};

// Opens `name` for reading without waiting for a writer (a FIFO can't hang the run).
Handle openForReading(const Name& name);
// Opens the existing `name` for writing, neither creating nor truncating it.
Handle openForWriting(const Name& name);
// The status of an open file; nullopt when the system can't tell.
std::optional<NodeStatus> statusOf(Handle file);
// The status of what `name` leads to, links followed; type Missing when nothing is there.
std::optional<NodeStatus> statusOfName(const Name& name);
// Where the symbolic link `name` leads, relative links made relative to the link's directory;
// nullopt when `name` is not a link. `failed` is set when it is one but can't be read.
std::optional<Name> linkTarget(const Name& name, bool& failed);
bool close(Handle file);

// Reads up to `capacity` bytes; nullopt when the read failed, 0 at the end.
std::optional<std::size_t> read(Handle file, unsigned char* bytes, std::size_t capacity);
// Writes all `size` bytes, or fails.
bool writeAll(Handle file, const char* bytes, std::size_t size);

enum class CreateResult { Created, NameTaken, DirectoryRefuses, Failed };
// Creates the new file `name` with the permissions a new file gets in its directory, hidden
// from listings where the platform has such a flag. Never opens an existing file.
Handle createNew(const Name& name, CreateResult& result);

enum class ReserveResult { Reserved, NotNeeded, NoSpace, Failed };
// Reserves `size` bytes for the file so the file system allocates it at once.
ReserveResult reserve(Handle file, std::uint64_t size);
bool truncateToEmpty(Handle file);
// Gives a new file the permissions it ends with: those of the file it replaces (and its owner,
// where the process may set it), or, with no `replaced`, those of a new file in its directory.
bool givePermissions(Handle file, const std::optional<NodeStatus>& replaced);
// Renames `from` over `to`, replacing what `to` names.
bool replace(const Name& from, const Name& to);
bool remove(const Name& name);

// A number that differs between processes and over time, for names no other run picks.
std::uint64_t uniqueSeed();

// Installs `cleanUp` to run when an interrupting signal or console event ends the process; the
// process then ends as interrupted. `cleanUp` may only use removeNow and truncateNow.
void installInterruptCleanUp(void (*cleanUp)());
// Async-signal-safe removal of a file by name and emptying of an open file.
void removeNow(const NameCharacter* name);
void truncateNow(Handle file);

// Keep the interrupt clean-up from running while the state it reads changes, and let it run
// again; holds nest. A clean-up held back runs at the outermost release.
void holdInterrupts();
void releaseInterrupts();

} // namespace platform::system
