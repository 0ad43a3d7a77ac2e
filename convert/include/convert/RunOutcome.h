// How a run ended, and what the process tells the user about it.
#pragma once

namespace convert {

enum class RunOutcome {
    Converted,
    NothingToDo,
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
};

// Prints the outcome's message, if it has one, as one line on standard error and returns the
// process exit status for it.
int reportOutcome(RunOutcome outcome);

} // namespace convert
