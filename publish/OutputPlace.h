// Where an output name leads, and when two names lead to one file: through symbolic links to a
// final name in a directory, told apart by the directory's identity, not by the text of the
// name, and by that name as the directory compares names.
#pragma once

#include "platform/SystemFiles.h"

#include <optional>

namespace publish {

// The directory an output name is in, as the system opens it.
platform::system::Name directoryOf(const platform::system::Name& target);

// Where an output name leads: through symbolic links to the name of the file they lead to,
// which need not exist, or to one of the process's own descriptors.
struct Destination {
    platform::system::Name target;
    std::optional<platform::system::Handle> ownDescriptor;
};

// A link that sits in a shared sticky directory and belongs to neither the process's user nor
// the directory's owner is not followed: nullopt, as for a link that can't be read.
std::optional<Destination> resolve(platform::system::Name name);

// A file's place: the directory it is in, by identity, and its name there. Two names with one
// place are one file, whether or not it exists yet.
struct Place {
    platform::system::Name directory;
    platform::FileIdentity directoryIdentity;
    platform::system::Name name;
};

// The place of `target` (a name resolve gave); nullopt where its directory can't be found.
std::optional<Place> placeOf(const platform::system::Name& target);

// Whether two places are one: the same directory, and the same name there, where a directory
// that folds case takes names that differ only by case for the same name.
bool samePlace(const Place& first, const Place& second);

} // namespace publish
