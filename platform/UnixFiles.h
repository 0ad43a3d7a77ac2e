// What the POSIX systems' files (LinuxFiles.cpp, PosixFiles.cpp) take from UnixFiles.cpp, the
// calls they all make alike.
#pragma once

#include "platform/SystemFiles.h"

#include <initializer_list>
#include <optional>

namespace platform::system {

inline int descriptorOf(Handle file)
{
    return static_cast<int>(file);
}

// Whether a call that returns 0 on success succeeded; EINVAL, which rename and fsync say for a
// flag or a file the file system has no support for, reads as EOPNOTSUPP (Unsupported).
bool succeeded(int returned);

// A copy of the process's own descriptor N that `name` designates: /dev/stdout, /dev/stderr, or
// N after one of `directories` ("/dev/fd/" and the like); nullopt when it names none.
std::optional<Handle> ownDescriptorAmong(const Name& name, std::initializer_list<const char*> directories);

} // namespace platform::system
