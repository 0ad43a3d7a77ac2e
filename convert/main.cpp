// img2svf IMAGE OUTPUT [/N]: converts a binary image into SVF files for a JTAG player.

#include "convert/ConverterRun.h"
#include "convert/RunOutcome.h"

#include "platform/CommandLineArguments.h"

int main(int argc, char** argv)
{
    return convert::reportOutcome(convert::runConverter(platform::commandLineArguments(argc, argv)));
}
