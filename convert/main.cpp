// img2svf IMAGE OUTPUT [/N]: converts a binary image into SVF files for a JTAG player.

#include "convert/ConverterRun.h"
#include "convert/RunOutcome.h"

#include "platform/CommandLineArguments.h"
#include "platform/StandardDescriptors.h"
#include "publish/OutputFiles.h"

#include <cstdlib>
#include <new>

namespace {

// Any allocation that fails ends the run here, with its message, and no output changed.
void endOutOfMemory()
{
    publish::discardOnTheSpot();
    std::_Exit(convert::reportOutcome(convert::RunOutcome::OutOfMemory));
}

} // namespace

int main(int argc, char** argv)
{
    // Before any file is opened, so that none takes the place of a closed standard descriptor.
    if (!platform::openClosedStandardDescriptors()) {
        return convert::reportOutcome(convert::RunOutcome::NullDeviceUnavailable);
    }
    publish::installInterruptCleanUp();
    std::set_new_handler(endOutOfMemory);
    return convert::reportOutcome(convert::runConverter(platform::commandLineArguments(argc, argv)));
}
