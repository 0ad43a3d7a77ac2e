// How a run ended, and what the process tells the user about it.
#pragma once

namespace convert {

enum class RunOutcome {
    Converted,
    NothingToDo,
    HelpRequested,
    VersionRequested,
    NotAPartOption,
    InputOpenFailed,
    OutputOpenFailed,
    OutputIsInput,
    InvalidPartCount,
    InputTooLarge,
    InputChanged,
    PartsLeaveBytesOut,
    WriteFailed,
    ReadFailed,
    PartsCollide,
    OutOfMemory,
    NullDeviceUnavailable,
};

// Prints what the outcome has to say, if anything: the help or version on standard output,
// a failure's message as one line on standard error. Returns the process exit status for it;
// 1 when the help or version can't be written.
int reportOutcome(RunOutcome outcome);

} // namespace convert
