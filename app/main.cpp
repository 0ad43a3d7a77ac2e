// img2svf IMAGE OUTPUT [/N]: converts a binary image into SVF files for a JTAG player.

#include "CommandLineArguments.h"
#include "ImageFile.h"
#include "RunOutcome.h"
#include "SplitRun.h"
#include "WholeImageRun.h"

namespace {

img2svf::RunOutcome run(int argc, char** argv)
{
    const std::vector<std::filesystem::path> arguments = img2svf::commandLineArguments(argc, argv);
    if (arguments.size() != 2 && arguments.size() != 3) {
        return img2svf::RunOutcome::NothingToDo;
    }
    img2svf::ImageFile image;
    if (!image.open(arguments[0])) {
        return img2svf::RunOutcome::InputOpenFailed;
    }
    if (arguments.size() == 3) {
        return img2svf::runSplit(image, arguments[1], arguments[2].native());
    }
    return img2svf::runWholeImage(image, arguments[1]);
}

} // namespace

int main(int argc, char** argv)
{
    return img2svf::reportOutcome(run(argc, argv));
}
