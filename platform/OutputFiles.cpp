// How outputs are written, on every platform: temporary file, in place or direct; which checks
// come when; when permissions are copied; the order of finish, publish and discard; what the
// interrupt clean-up undoes. The system calls themselves are in SystemFiles.h.

#include "platform/OutputFiles.h"

#include "SystemFiles.h"

#include <csignal>
#include <cstring>
#include <optional>

namespace platform {

namespace {

using system::Handle;
using system::Name;
using system::NameCharacter;
using system::NodeStatus;
using system::NodeType;
using system::noHandle;

// What the interrupt clean-up must undo, kept where it can reach it without allocating: the
// names of the run's temporary files and the handles of outputs written in place.
struct CleanUpSlot {
    enum : int { unused, temporaryFile, writtenInPlace };
    static constexpr std::size_t nameCapacity = 4096;

    volatile std::sig_atomic_t kind = unused;
    Handle file = noHandle;
    NameCharacter name[nameCapacity] = {};
};
CleanUpSlot cleanUpSlots[OutputFiles::maxOutputs];

void cleanUpAfterInterrupt()
{
    for (CleanUpSlot& slot : cleanUpSlots) {
        if (slot.kind == CleanUpSlot::temporaryFile) {
            system::removeNow(slot.name);
        } else if (slot.kind == CleanUpSlot::writtenInPlace) {
            // Nothing cut short may stay behind: an empty file is never replayed.
            system::truncateNow(slot.file);
        }
    }
}

// Holds the interrupt clean-up back while a slot and the file it names change together, so it
// never meets a file without its slot or a slot half written.
class InterruptsHeld {
public:
    InterruptsHeld() { system::holdInterrupts(); }
    ~InterruptsHeld() { system::releaseInterrupts(); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};

CleanUpSlot* freeSlot()
{
    for (CleanUpSlot& slot : cleanUpSlots) {
        if (slot.kind == CleanUpSlot::unused) {
            return &slot;
        }
    }
    return nullptr;
}

// Follows symbolic links from `name` to the name of the file they lead to, which need not exist.
std::optional<Name> resolveLinks(Name name)
{
    for (int hop = 0; hop < 40; ++hop) {
        bool failed = false;
        std::optional<Name> target = system::linkTarget(name, failed);
        if (failed) {
            return std::nullopt;
        }
        if (!target) {
            return name;
        }
        name = std::move(*target);
    }
    return std::nullopt;
}

// A hidden name beside `target` for its temporary file: ".NAME." and six letters from `seed`.
Name temporaryName(const Name& target, std::uint64_t seed)
{
    static constexpr char letters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    Name::string_type name;
    name.push_back('.');
    name += target.filename().native();
    name.push_back('.');
    for (int letter = 0; letter < 6; ++letter) {
        name.push_back(static_cast<NameCharacter>(letters[seed % 36]));
        seed /= 36;
    }
    return target.parent_path() / name;
}

std::uint64_t mixed(std::uint64_t value)
{
    value = (value ^ value >> 31) * 0xBF58476D1CE4E5B9u;
    return value ^ value >> 29;
}

} // namespace

struct OutputFiles::Output {
    enum class Way {
        Temporary, // written to a temporary file, renamed over the target when published
        InPlace,   // the existing target itself, where no temporary file can be made beside it
        Direct,    // a target that is not a regular file, such as a device or FIFO
    };

    Name target;
    Way way = Way::Temporary;
    std::optional<NodeStatus> existing; // the target as add found it, if it was there
    Handle file = noHandle;
    CleanUpSlot* slot = nullptr;
    bool writeFailed = false;

    // Creates the temporary file beside the target. Falls back to writing in place when the
    // directory refuses new files but an existing target is there to be written.
    OutputResult createTemporary()
    {
        const std::uint64_t seed = system::uniqueSeed();
        for (std::uint64_t attempt = 0; attempt < 100; ++attempt) {
            const Name::string_type name = temporaryName(target, mixed(seed + attempt)).native();
            if (name.size() >= CleanUpSlot::nameCapacity) {
                return OutputResult::OpenFailed;
            }
            system::CreateResult created = system::CreateResult::Failed;
            {
                InterruptsHeld held;
                slot = freeSlot();
                if (slot == nullptr) {
                    return OutputResult::OpenFailed;
                }
                std::memcpy(slot->name, name.c_str(), (name.size() + 1) * sizeof(NameCharacter));
                file = system::createNew(name, created);
                if (created == system::CreateResult::Created) {
                    slot->kind = CleanUpSlot::temporaryFile;
                    return OutputResult::Done;
                }
                slot = nullptr;
            }
            if (created == system::CreateResult::DirectoryRefuses && existing) {
                way = Way::InPlace;
                return OutputResult::Done;
            }
            if (created != system::CreateResult::NameTaken) {
                return OutputResult::OpenFailed;
            }
        }
        return OutputResult::OpenFailed;
    }

    // Opens the existing target itself, to write it in place or directly. Its identity is
    // checked on the open file, so a name swapped for the image since add can't truncate the
    // image.
    OutputResult openTarget(const FileIdentity& image)
    {
        file = system::openForWriting(target);
        if (file == noHandle) {
            return OutputResult::OpenFailed;
        }
        const std::optional<NodeStatus> status = system::statusOf(file);
        if (!status) {
            return OutputResult::OpenFailed;
        }
        if (status->identity == image) {
            return OutputResult::IsImage;
        }
        if (status->type != NodeType::Regular) {
            way = Way::Direct;
            return OutputResult::Done;
        }
        way = Way::InPlace;
        InterruptsHeld held;
        slot = freeSlot();
        if (slot == nullptr) {
            return OutputResult::OpenFailed;
        }
        slot->file = file;
        slot->kind = CleanUpSlot::writtenInPlace;
        return system::truncateToEmpty(file) ? OutputResult::Done : OutputResult::WriteFailed;
    }

    // Reserves the final size. Where the file system has nothing to reserve, writing goes on.
    OutputResult reserve(std::uint64_t size) const
    {
        if (size == 0) {
            return OutputResult::Done;
        }
        switch (system::reserve(file, size)) {
        case system::ReserveResult::Reserved:
        case system::ReserveResult::NotNeeded:
            return OutputResult::Done;
        case system::ReserveResult::NoSpace:
        case system::ReserveResult::Failed:
            break;
        }
        return OutputResult::WriteFailed;
    }

    void release()
    {
        if (slot != nullptr) {
            slot->kind = CleanUpSlot::unused;
            slot = nullptr;
        }
    }

    // Puts the output under its name. False when the rename or closing failed.
    bool publish()
    {
        InterruptsHeld held;
        bool published = true;
        if (way == Way::Temporary) {
            published = system::replace(slot->name, target);
            if (!published) {
                system::remove(slot->name);
            }
        } else if (file != noHandle) {
            published = system::close(file);
            file = noHandle;
        }
        release();
        return published;
    }

    void discard()
    {
        InterruptsHeld held;
        if (file != noHandle) {
            if (way == Way::InPlace) {
                // The run already fails; an output that can't even be emptied adds nothing to say.
                system::truncateToEmpty(file);
            }
            system::close(file);
            file = noHandle;
        }
        if (slot != nullptr && way == Way::Temporary) {
            system::remove(slot->name);
        }
        release();
    }
};

OutputFiles::OutputFiles()
{
    system::installInterruptCleanUp(cleanUpAfterInterrupt);
}

OutputFiles::~OutputFiles()
{
    discard();
}

OutputResult OutputFiles::add(const std::filesystem::path& name, const ImageFile& image)
{
    if (outputs_.size() == maxOutputs) {
        return OutputResult::OpenFailed;
    }
    Output output;
    const std::optional<Name> target = resolveLinks(name);
    if (!target || target->filename().empty()) {
        return OutputResult::OpenFailed;
    }
    output.target = *target;
    const std::optional<NodeStatus> status = system::statusOfName(output.target);
    if (!status) {
        return OutputResult::OpenFailed;
    }
    if (status->type != NodeType::Missing) {
        if (status->identity == image.identity()) {
            return OutputResult::IsImage;
        }
        if (status->type == NodeType::Directory || !status->replaceable) {
            return OutputResult::OpenFailed;
        }
        if (status->type == NodeType::Other) {
            output.way = Output::Way::Direct;
        }
        output.existing = status;
    }
    outputs_.push_back(std::move(output));
    return OutputResult::Done;
}

OutputResult OutputFiles::create(std::size_t index, std::uint64_t size, const ImageFile& image)
{
    Output& output = outputs_.at(index);
    if (output.way == Output::Way::Temporary) {
        const OutputResult created = output.createTemporary();
        if (created != OutputResult::Done) {
            return created;
        }
    }
    if (output.way != Output::Way::Temporary) {
        const OutputResult opened = output.openTarget(image.identity());
        if (opened != OutputResult::Done || output.way == Output::Way::Direct) {
            return opened;
        }
    }
    return output.reserve(size);
}

bool OutputFiles::write(std::size_t index, const char* bytes, std::size_t size)
{
    Output& output = outputs_[index];
    output.writeFailed = output.writeFailed || !system::writeAll(output.file, bytes, size);
    return !output.writeFailed;
}

OutputResult OutputFiles::finish(std::size_t index)
{
    Output& output = outputs_.at(index);
    if (output.way == Output::Way::InPlace) {
        // Stays open: a later failure of the run still has to empty it.
        return output.writeFailed ? OutputResult::WriteFailed : OutputResult::Done;
    }
    bool finished = !output.writeFailed;
    if (output.way == Output::Way::Temporary) {
        // The output shows the permissions of the file it replaces, or a new file's.
        finished = system::givePermissions(output.file, output.existing) && finished;
    }
    finished = system::close(output.file) && finished;
    output.file = noHandle;
    return finished ? OutputResult::Done : OutputResult::WriteFailed;
}

OutputResult OutputFiles::publish()
{
    for (Output& output : outputs_) {
        if (!output.publish()) {
            discard();
            return OutputResult::WriteFailed;
        }
    }
    outputs_.clear();
    return OutputResult::Done;
}

void OutputFiles::discard()
{
    for (Output& output : outputs_) {
        output.discard();
    }
    outputs_.clear();
}

} // namespace platform
