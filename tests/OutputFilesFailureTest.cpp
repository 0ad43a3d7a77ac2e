// The file policy against the fake seam: every call a clean run makes is failed in turn, at each
// of its occurrences and with each error that matters, and after each run status and files must
// agree. Done: every output holds its new text, durably (its data and its name flushed), and
// nothing else changed. Failed: every file is as it was and none was added; only an output
// written in place may be left empty, and a device holds what reached it.

#include "FakeSystemFiles.h"

#include "platform/ImageFile.h"
#include "publish/OutputFiles.h"

#include <gtest/gtest.h>

#include <iostream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using platform::system::Error;
using platform::system::NodeType;
using publish::OutputFiles;
using publish::OutputResult;

enum class Way { Temporary, InPlace, Direct };

struct PlannedOutput {
    std::string name;
    Way way;
    std::string text;
};

struct Scenario {
    const char* name;
    void (*setUp)();
    std::vector<PlannedOutput> outputs;
    bool rollbackExpected; // a case puts renamed outputs back
    // Where names can't be swapped, an output renamed before a failure can't be put back: it
    // keeps its new text, and the run still fails.
    bool namesSwap = true;
    // What a run with no fault gives: a set that can't be published whole is refused at open.
    OutputResult cleanResult = OutputResult::Done;
};

void PrintTo(const Scenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

constexpr const char* imageName = "/d/image.bin";

void directoryWithImage()
{
    fake::reset();
    fake::addDirectory("/d");
    fake::addFile(imageName, "image bytes");
}

void threePartsTwoReplacing()
{
    directoryWithImage();
    fake::addFile("/d/p1.svf", "old part 1");
    fake::addFile("/d/p3.svf", "old part 3");
}

void noUnnamedFiles()
{
    directoryWithImage();
    fake::setUnnamedFiles(false);
    fake::addFile("/d/q1.svf", "old part 1");
}

void renamesAsOnWindows()
{
    directoryWithImage();
    fake::setUnnamedFiles(false);
    fake::setRenamesAsOnWindows();
    fake::addFile("/d/out.svf", "old content");
}

void directoryRefusingNewFiles()
{
    directoryWithImage();
    fake::addDirectory("/closed", true);
    fake::addFile("/closed/out.svf", "old content");
}

// A directory the process may add to but not open, as a drop box (0733) is to its users.
void unopenableDirectory()
{
    directoryWithImage();
    fake::addDirectory("/box", false, false);
    fake::addFile("/box/out.svf", "old content");
}

void device()
{
    directoryWithImage();
    fake::addDirectory("/dev");
    fake::addDevice("/dev/stick");
}

const Scenario scenarios[] = {
    {"WholeImage", directoryWithImage, {{"/d/out.svf", Way::Temporary, "whole image text\r\n"}}, false},
    {"ThreePartsTwoReplacing",
     threePartsTwoReplacing,
     {{"/d/p1.svf", Way::Temporary, "part 1 text\r\n"},
      {"/d/p2.svf", Way::Temporary, "part 2 text\r\n"},
      {"/d/p3.svf", Way::Temporary, "part 3 text\r\n"}},
     true},
    {"NamedTemporaries",
     noUnnamedFiles,
     {{"/d/q1.svf", Way::Temporary, "part 1 text\r\n"}, {"/d/q2.svf", Way::Temporary, "part 2 text\r\n"}},
     true},
    {"ReplacedWithoutSwaps",
     renamesAsOnWindows,
     {{"/d/out.svf", Way::Temporary, "new text\r\n"}},
     false,
     false},
    {"InPlace", directoryRefusingNewFiles, {{"/closed/out.svf", Way::InPlace, "in place text\r\n"}}, false},
    {"Direct", device, {{"/dev/stick", Way::Direct, "direct text\r\n"}}, false},
    // A single output there is flushed with its whole file system; a set, which could be
    // neither locked nor flushed there, is refused before any file is made.
    {"SingleInUnopenableDirectory",
     unopenableDirectory,
     {{"/box/out.svf", Way::Temporary, "new text\r\n"}},
     true},
    {"SetInUnopenableDirectory",
     unopenableDirectory,
     {{"/box/out.svf", Way::Temporary, "part 1 text\r\n"},
      {"/box/out2.svf", Way::Temporary, "part 2 text\r\n"}},
     false,
     true,
     OutputResult::OpenFailed},
};

constexpr Error errors[] = {Error::Io,           Error::NoSpace,     Error::Interrupted, Error::Denied,
                            Error::TooManyFiles, Error::Unsupported, Error::CrossDevice, Error::Exists};

const char* nameOf(Error error)
{
    switch (error) {
    case Error::Io:
        return "Io";
    case Error::NoSpace:
        return "NoSpace";
    case Error::Interrupted:
        return "Interrupted";
    case Error::Denied:
        return "Denied";
    case Error::TooManyFiles:
        return "TooManyFiles";
    case Error::Unsupported:
        return "Unsupported";
    case Error::CrossDevice:
        return "CrossDevice";
    case Error::Exists:
        return "Exists";
    case Error::Busy:
        return "Busy";
    default:
        return "Other";
    }
}

// Drives the protocol as the conversion does, each text written in two halves.
OutputResult runProtocol(const Scenario& scenario, const platform::ImageFile& image)
{
    OutputFiles outputs;
    for (const PlannedOutput& output : scenario.outputs) {
        const OutputResult added = outputs.add(output.name, image);
        if (added != OutputResult::Done) {
            return added;
        }
    }
    const publish::Step<OutputFiles::Opened> opened = outputs.open(image);
    if (opened.result != OutputResult::Done) {
        return opened.result;
    }
    OutputFiles::FinishedSet finished;
    for (std::size_t index = 0; index < scenario.outputs.size(); ++index) {
        const std::string& text = scenario.outputs[index].text;
        publish::Step<OutputFiles::Started> started = outputs.start(*opened.token, index, text.size());
        if (started.result != OutputResult::Done) {
            return started.result;
        }
        const std::size_t half = text.size() / 2;
        if (outputs.write(*started.token, text.data(), half)) {
            outputs.write(*started.token, text.data() + half, text.size() - half);
        }
        publish::Step<OutputFiles::Finished> done = outputs.finish(std::move(*started.token));
        if (done.result != OutputResult::Done) {
            return done.result;
        }
        finished.add(std::move(*done.token));
    }
    return outputs.publish(std::move(finished));
}

struct RunResult {
    OutputResult result = OutputResult::OpenFailed;
    std::string broken; // how status and files disagree; empty when they agree
    bool rolledBack = false;
    bool keptNew = false; // failed, with an output renamed into place holding its new text
};

const PlannedOutput* plannedAt(const Scenario& scenario, const std::string& name)
{
    for (const PlannedOutput& output : scenario.outputs) {
        if (output.name == name) {
            return &output;
        }
    }
    return nullptr;
}

std::string disagreement(const Scenario& scenario, OutputResult result,
                         const std::map<std::string, fake::Entry>& before,
                         const std::map<std::string, fake::Entry>& after)
{
    // The image stays open in the test.
    if (fake::openHandles() != 1) {
        return "a handle is left open";
    }
    for (const auto& [name, entry] : after) {
        if (before.count(name) == 0 &&
            (result != OutputResult::Done || plannedAt(scenario, name) == nullptr)) {
            return "the file " + name + " was added";
        }
    }
    for (const auto& [name, entry] : before) {
        const auto now = after.find(name);
        if (now == after.end()) {
            return "the file " + name + " is gone";
        }
        const PlannedOutput* output = plannedAt(scenario, name);
        if (output == nullptr && !(now->second == entry)) {
            return "the file " + name + " changed";
        }
        if (output != nullptr && result != OutputResult::Done) {
            const std::string& content = now->second.content;
            const bool asBefore = now->second == entry;
            const bool leftEmpty = output->way == Way::InPlace && content.empty();
            const bool partlyDelivered =
                output->way == Way::Direct && output->text.compare(0, content.size(), content) == 0;
            const bool keptNew = !scenario.namesSwap && content == output->text;
            if (!asBefore && !leftEmpty && !partlyDelivered && !keptNew) {
                return "the failed run changed " + name;
            }
        }
    }
    if (result == OutputResult::Done) {
        for (const PlannedOutput& output : scenario.outputs) {
            const auto now = after.find(output.name);
            if (now == after.end() || now->second.content != output.text) {
                return output.name + " does not hold its new text";
            }
            if (output.way != Way::Direct && !fake::durable(output.name)) {
                return output.name + " is not durable";
            }
        }
    }
    return {};
}

RunResult runWith(const Scenario& scenario, std::optional<fake::Fault> fault)
{
    scenario.setUp();
    RunResult run;
    platform::ImageFile image;
    if (!image.open(imageName)) {
        run.broken = "the image can't be opened";
        return run;
    }
    const std::map<std::string, fake::Entry> before = fake::entries();
    fake::beginRun(fault);
    run.result = runProtocol(scenario, image);
    const std::map<std::string, fake::Entry> after = fake::entries();
    run.broken = disagreement(scenario, run.result, before, after);
    for (const PlannedOutput& output : scenario.outputs) {
        const auto now = after.find(output.name);
        // A device holds what reached it, which may be all of it.
        run.keptNew = run.keptNew || (run.result != OutputResult::Done && output.way != Way::Direct &&
                                      now != after.end() && now->second.content == output.text);
    }
    for (const fake::CallMade& call : fake::callsAfterFault()) {
        run.rolledBack = run.rolledBack || call.call == fake::Call::Exchange;
    }
    return run;
}

class OutputFilesUnderFailure : public testing::TestWithParam<Scenario> {};

TEST_P(OutputFilesUnderFailure, StatusAndFilesAgreeWhicheverCallFails)
{
    const Scenario& scenario = GetParam();
    const RunResult clean = runWith(scenario, std::nullopt);
    ASSERT_EQ(clean.result, scenario.cleanResult);
    ASSERT_EQ(clean.broken, "");
    const std::vector<fake::CallMade> calls = fake::callsMade();
    if (scenario.cleanResult != OutputResult::Done) {
        // Refused before any file is made.
        for (const fake::CallMade& call : calls) {
            EXPECT_TRUE(call.call != fake::Call::CreateNew && call.call != fake::Call::CreateUnnamed)
                << fake::nameOf(call.call);
        }
    }

    std::size_t tried = 0;
    std::size_t held = 0;
    std::size_t failed = 0;
    std::size_t rolledBack = 0;
    std::size_t keptNew = 0;
    for (const fake::CallMade& call : calls) {
        for (Error error : errors) {
            const RunResult run = runWith(scenario, fake::Fault{call.call, call.occurrence, error});
            ++tried;
            held += run.broken.empty() && !run.keptNew ? 1U : 0U;
            failed += run.result != OutputResult::Done ? 1U : 0U;
            rolledBack += run.rolledBack && run.result != OutputResult::Done ? 1U : 0U;
            keptNew += run.keptNew ? 1U : 0U;
            if (scenario.cleanResult != OutputResult::Done) {
                EXPECT_NE(run.result, OutputResult::Done);
            }
            EXPECT_EQ(run.broken, "")
                << fake::nameOf(call.call) << " #" << call.occurrence << " failing with " << nameOf(error)
                << " (result " << static_cast<int>(run.result) << ")";
        }
    }
    std::cout << scenario.name << ": " << calls.size() << " calls (kind and occurrence) x "
              << std::size(errors) << " errors = " << tried << " runs, " << held << " hold; " << failed
              << " fail, " << rolledBack << " of them after putting renamed outputs back, " << keptNew
              << " with an output left new\n";
    RecordProperty("runs", static_cast<int>(tried));
    RecordProperty("hold", static_cast<int>(held));
    EXPECT_EQ(rolledBack > 0, scenario.rollbackExpected);
    EXPECT_TRUE(keptNew == 0 || !scenario.namesSwap);
}

INSTANTIATE_TEST_SUITE_P(Runs, OutputFilesUnderFailure, testing::ValuesIn(scenarios),
                         [](const testing::TestParamInfo<Scenario>& param) {
                             return std::string(param.param.name);
                         });

} // namespace

// The types hold the order; that every output was finished, publish checks when it runs.
TEST(OutputFilesProtocol, PublishRefusesASetWithAnOutputNotFinished)
{
    threePartsTwoReplacing();
    platform::ImageFile image;
    ASSERT_TRUE(image.open(imageName));
    const std::map<std::string, fake::Entry> before = fake::entries();
    {
        OutputFiles outputs;
        ASSERT_EQ(outputs.add("/d/p1.svf", image), OutputResult::Done);
        ASSERT_EQ(outputs.add("/d/p2.svf", image), OutputResult::Done);
        const publish::Step<OutputFiles::Opened> opened = outputs.open(image);
        ASSERT_EQ(opened.result, OutputResult::Done);
        publish::Step<OutputFiles::Started> started = outputs.start(*opened.token, 0, 4);
        ASSERT_EQ(started.result, OutputResult::Done);
        EXPECT_EQ(outputs.start(*opened.token, 0, 4).result, OutputResult::WriteFailed);
        ASSERT_TRUE(outputs.write(*started.token, "text", 4));
        publish::Step<OutputFiles::Finished> done = outputs.finish(std::move(*started.token));
        ASSERT_EQ(done.result, OutputResult::Done);
        OutputFiles::FinishedSet finished;
        finished.add(std::move(*done.token));
        EXPECT_EQ(outputs.publish(std::move(finished)), OutputResult::WriteFailed);
    }
    EXPECT_TRUE(fake::entries() == before);
    EXPECT_EQ(fake::openHandles(), 1U);
}

// Where a refused rename may pass a moment later (Windows, while another process opens the
// target), the run tries it again rather than fail.
TEST(OutputFilesProtocol, ARenameRefusedForAMomentIsTriedAgain)
{
    const Scenario& scenario = scenarios[3];
    ASSERT_STREQ(scenario.name, "ReplacedWithoutSwaps");
    for (Error error : {Error::Denied, Error::Busy}) {
        const RunResult run = runWith(scenario, fake::Fault{fake::Call::Replace, 1, error});
        EXPECT_EQ(run.result, OutputResult::Done) << nameOf(error);
        EXPECT_EQ(run.broken, "");
    }
    EXPECT_EQ(runWith(scenario, fake::Fault{fake::Call::Replace, 1, Error::Io}).result,
              OutputResult::WriteFailed);
}
