// The output protocol in the right order (CASE 0), and orders the types must refuse to compile.
#include "publish/OutputFiles.h"

#include <utility>

using publish::OutputFiles;

void run(OutputFiles& outputs, const platform::ImageFile& image)
{
    outputs.add("out.svf", image);
    publish::Step<OutputFiles::Opened> opened = outputs.open(image);
    OutputFiles::FinishedSet finished;
#if CASE == 1 // starting without opening
    outputs.start(0, 10);
#elif CASE == 2 // an Opened made by hand
    const OutputFiles::Opened forged(1);
    outputs.start(forged, 0, 10);
#endif
    publish::Step<OutputFiles::Started> started = outputs.start(*opened.token, 0, 10);
#if CASE == 3 // writing without starting
    outputs.write(*opened.token, "text", 4);
#endif
    outputs.write(*started.token, "text", 4);
#if CASE == 4 // finishing an output while keeping it to write on
    outputs.finish(*started.token);
#elif CASE == 5 // publishing an output that was started, not finished
    finished.add(std::move(*started.token));
#endif
    publish::Step<OutputFiles::Finished> done = outputs.finish(std::move(*started.token));
#if CASE == 6 // one finished output counted twice
    OutputFiles::Finished copy = *done.token;
#endif
    finished.add(std::move(*done.token));
#if CASE == 7 // publishing without the finished outputs
    outputs.publish();
#endif
    outputs.publish(std::move(finished));
}
