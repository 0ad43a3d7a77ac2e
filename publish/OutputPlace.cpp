// Where an output name leads and when two are the same: link resolution, directory identity and
// case folding.

#include "OutputPlace.h"

#include "HiddenNames.h"

#include <cstdint>

namespace publish {

namespace system = platform::system;

using system::Name;
using system::NameCharacter;
using system::NodeStatus;
using system::NodeType;

namespace {

// A link that sits in a shared sticky directory and belongs to neither the process's user
// nor the directory's owner may have been planted there to redirect the output: the rule the
// kernel applies to its own link walks where fs.protected_symlinks is set.
bool mayFollow(const Name& link, std::uint32_t linkOwner)
{
    const std::optional<NodeStatus> directory = system::statusOfName(directoryOf(link));
    return !directory || !directory->sharedAndSticky || linkOwner == system::processOwner() ||
           linkOwner == directory->owner;
}

NameCharacter lowerCase(NameCharacter letter)
{
    return letter >= 'A' && letter <= 'Z' ? static_cast<NameCharacter>(letter - 'A' + 'a') : letter;
}

NameCharacter upperCase(NameCharacter letter)
{
    return letter >= 'a' && letter <= 'z' ? static_cast<NameCharacter>(letter - 'a' + 'A') : letter;
}

// Whether the names are the same but for the case of their ASCII letters.
bool equalIgnoringCase(const Name::string_type& first, const Name::string_type& second)
{
    if (first.size() != second.size()) {
        return false;
    }
    for (std::size_t at = 0; at < first.size(); ++at) {
        if (lowerCase(first[at]) != lowerCase(second[at])) {
            return false;
        }
    }
    return true;
}

// Whether `directory` takes names that differ only by case for one name, as FAT and exFAT do
// (where each spelling may even show an inode number of its own): a new probe file, named in
// small letters, is looked for in capitals, as version-control tools probe on a first checkout.
// Where no probe can be made, the directory is taken to fold case: two names that may be one
// file are never both written.
bool foldsCase(const Name& directory)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz";
    const std::uint64_t seed = system::uniqueSeed();
    for (std::uint64_t attempt = 0; attempt < 100; ++attempt) {
        Name::string_type small = {'.', 'c', 'a', 's', 'e', '.'};
        std::uint64_t letterSeed = mixed(seed + attempt);
        for (int letter = 0; letter < 8; ++letter, letterSeed /= 26) {
            small.push_back(static_cast<NameCharacter>(letters[letterSeed % 26]));
        }
        Name::string_type capitals = small;
        for (NameCharacter& letter : capitals) {
            letter = upperCase(letter);
        }
        const Name probe = directory / small;
        const Name other = directory / capitals;
        // Signals wait, so that the probe never stays behind.
        system::holdInterrupts();
        const system::Handle file = system::createNew(probe);
        const bool created = file != system::noHandle;
        const bool nameTaken = !created && system::lastError() == system::Error::Exists;
        std::optional<NodeStatus> found;
        if (created) {
            found = system::statusOfName(other);
            system::close(file);
            system::remove(probe);
        }
        system::releaseInterrupts();
        if (!nameTaken) {
            return !created || !found || found->type != NodeType::Missing;
        }
    }
    return true;
}

} // namespace

Name directoryOf(const Name& target)
{
    return target.has_parent_path() ? target.parent_path() : Name(".");
}

std::optional<Destination> resolve(Name name)
{
    for (int hop = 0; hop < 40; ++hop) {
        if (std::optional<system::Handle> descriptor = system::ownDescriptor(name)) {
            if (*descriptor == system::noHandle) {
                return std::nullopt;
            }
            return Destination{name, descriptor};
        }
        bool failed = false;
        std::optional<system::Link> link = system::readLink(name, failed);
        if (failed) {
            return std::nullopt;
        }
        if (!link) {
            return Destination{name, std::nullopt};
        }
        if (!mayFollow(name, link->owner)) {
            return std::nullopt;
        }
        name = std::move(link->target);
    }
    return std::nullopt;
}

std::optional<Place> placeOf(const Name& target)
{
    const Name directory = directoryOf(target);
    const std::optional<NodeStatus> status = system::statusOfName(directory);
    if (!status || status->type != NodeType::Directory) {
        return std::nullopt;
    }
    return Place{directory, status->identity, target.filename()};
}

bool samePlace(const Place& first, const Place& second)
{
    if (!(first.directoryIdentity == second.directoryIdentity)) {
        return false;
    }
    return first.name == second.name ||
           (equalIgnoringCase(first.name.native(), second.name.native()) && foldsCase(first.directory));
}

} // namespace publish
