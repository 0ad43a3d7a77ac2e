// What the file layer of the programs under test can do beyond what every platform's can, for
// the cases that need it: such a case is skipped where the layer lacks it, saying what it needs,
// or expects what the layer does without it.
#pragma once

#include "RunProgram.h"

#include <string>

namespace testing_support {

enum class Capability {
    TemporariesGoWithTheProcess, // temporary files that go when the process ends, however it ends
    ExtendedAttributes,          // extended attributes and ACLs copied onto a file that replaces another
    AppendOnlyDirectories,       // a directory's append-only attribute told apart
    ProcDescriptorNames,         // /proc/self/fd/N as a name of the process's own descriptor N
    NameExchange,                // two names swapped in one step, so a set's renames can be undone
    PseudoFileSystems,           // the kernel's pseudo file systems (procfs, sysfs) told apart
};

// The file layer the programs under test are built on: the Windows one for the Windows
// programs, else the one this build of the tests was configured with (IMG2SVF_PLATFORM).
inline std::string fileLayerUnderTest()
{
    return windowsProgramsUnderTest() ? "windows" : IMG2SVF_FILE_LAYER;
}

// Why a case that needs `capability` can't run against the programs under test; nullptr when
// their file layer has it. The Linux one has them all; the Windows one's temporaries go with
// their handles.
inline const char* lacking(Capability capability)
{
    const std::string layer = fileLayerUnderTest();
    if (layer == "linux" || (layer == "windows" && capability == Capability::TemporariesGoWithTheProcess)) {
        return nullptr;
    }
    switch (capability) {
    case Capability::TemporariesGoWithTheProcess:
        return "needs temporary files that go with the process, which this file layer does not make";
    case Capability::ExtendedAttributes:
        return "needs extended attributes copied onto a replacing file, which this file layer does not copy";
    case Capability::AppendOnlyDirectories:
        return "needs a directory's append-only attribute told apart, which this file layer can't read";
    case Capability::ProcDescriptorNames:
        return "needs /proc/self/fd/N taken as the process's own descriptor, which this file layer does not";
    case Capability::NameExchange:
        return "needs two names swapped in one step, which this file layer can't";
    case Capability::PseudoFileSystems:
        return "needs the kernel's pseudo file systems told apart, which this file layer can't";
    }
    return nullptr;
}

} // namespace testing_support
