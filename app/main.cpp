// img2svf IMAGE OUTPUT [/N]: converts a binary image into SVF files for a JTAG player.

#include "RunOutcome.h"
#include "SplitRun.h"
#include "WholeImageRun.h"

#include "ImageWordSource.h"

#include <string>

namespace {

img2svf::RunOutcome run(int argc, char** argv)
{
    const int argumentCount = argc - 1;
    if (argumentCount != 2 && argumentCount != 3) {
        return img2svf::RunOutcome::NothingToDo;
    }
    const std::string imagePath = argv[1];
    svf::ImageWordSource image;
    if (!image.open(imagePath)) {
        return img2svf::RunOutcome::InputOpenFailed;
    }
    if (argumentCount == 3) {
        return img2svf::runSplit(image, imagePath, argv[2], argv[3]);
    }
    return img2svf::runWholeImage(image, imagePath, argv[2]);
}

} // namespace

int main(int argc, char** argv)
{
    return img2svf::reportOutcome(run(argc, argv));
}
