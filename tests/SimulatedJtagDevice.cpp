// A JTAG device at the far end of OpenOCD's remote_bitbang cable, for the replay test: an IEEE 1149.1
// TAP with a 10-bit instruction register, which records every scan it receives and accepts the
// converter's programming sequence the way a device that understood it would.
//
// Usage: simulated_jtag_device whole|part PORT_FILE REPORT_FILE
//
// The first argument says which kind of file is coming: for the same length header, a whole-image
// file has one data scan more than a part file. A sequence begins at each load of instruction 1A6.
//
// It listens on 127.0.0.1 on a port the system picks, writes that port to PORT_FILE once it is
// listening, serves one connection until OpenOCD quits or hangs up, and then writes REPORT_FILE:
//
//   instructions 3FF 1A6 10E 196 03E    every instruction loaded, in order
//   header 0400 0000                    the two length-header words of the sequence
//   data 3412 7856 FFFF                 the data words after the filler, in order
//   status-scan answered 10, sequence accepted
//
// The last line is "status-scan answered 00, <why>" when the sequence was not the one the device
// accepts, and "status-scan never seen" when the closing scan never came. Exit status 0 once the
// report is written; 1 when the device could not serve (set-up failure, no connection or no data
// for a minute, a byte that is no remote_bitbang command); 2 for a wrong command line.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

enum class TapState {
    TestLogicReset,
    RunTestIdle,
    SelectDrScan,
    CaptureDr,
    ShiftDr,
    Exit1Dr,
    PauseDr,
    Exit2Dr,
    UpdateDr,
    SelectIrScan,
    CaptureIr,
    ShiftIr,
    Exit1Ir,
    PauseIr,
    Exit2Ir,
    UpdateIr,
};

TapState nextState(TapState state, bool tms)
{
    switch (state) {
    case TapState::TestLogicReset:
        return tms ? TapState::TestLogicReset : TapState::RunTestIdle;
    case TapState::RunTestIdle:
    case TapState::UpdateDr:
    case TapState::UpdateIr:
        return tms ? TapState::SelectDrScan : TapState::RunTestIdle;
    case TapState::SelectDrScan:
        return tms ? TapState::SelectIrScan : TapState::CaptureDr;
    case TapState::CaptureDr:
    case TapState::ShiftDr:
        return tms ? TapState::Exit1Dr : TapState::ShiftDr;
    case TapState::Exit1Dr:
        return tms ? TapState::UpdateDr : TapState::PauseDr;
    case TapState::PauseDr:
        return tms ? TapState::Exit2Dr : TapState::PauseDr;
    case TapState::Exit2Dr:
        return tms ? TapState::UpdateDr : TapState::ShiftDr;
    case TapState::SelectIrScan:
        return tms ? TapState::TestLogicReset : TapState::CaptureIr;
    case TapState::CaptureIr:
    case TapState::ShiftIr:
        return tms ? TapState::Exit1Ir : TapState::ShiftIr;
    case TapState::Exit1Ir:
        return tms ? TapState::UpdateIr : TapState::PauseIr;
    case TapState::PauseIr:
        return tms ? TapState::Exit2Ir : TapState::PauseIr;
    case TapState::Exit2Ir:
        return tms ? TapState::UpdateIr : TapState::ShiftIr;
    }
    return TapState::TestLogicReset;
}

constexpr unsigned irLength = 10;
constexpr std::uint16_t irCapture = 0x001; // ends in binary 01, as IEEE 1149.1 requires
constexpr std::uint16_t bypass = 0x3FF;

// The instructions of the programming sequence and the length of the data register each selects.
constexpr std::uint16_t enterProgramming = 0x1A6;
constexpr std::uint16_t configure = 0x10E;
constexpr std::uint16_t writeWords = 0x196;
constexpr std::uint16_t readStatus = 0x03E;

std::size_t dataRegisterLength(std::uint16_t instruction)
{
    switch (instruction) {
    case enterProgramming:
    case readStatus:
        return 18;
    case configure:
        return 23;
    case writeWords:
        return 16;
    default:
        return 1; // the bypass register
    }
}

struct Scan {
    bool instructionRegister;  // an instruction scan, not a data scan
    std::uint16_t instruction; // the one loaded by an instruction scan, the current one for a data scan
    std::size_t length;
    std::uint64_t value; // the first 64 bits shifted in, the first one least significant

    bool operator==(const Scan& other) const
    {
        return instructionRegister == other.instructionRegister && instruction == other.instruction &&
               length == other.length && value == other.value;
    }
};

std::string hex(std::uint64_t value, int digits)
{
    char text[24];
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string describe(const Scan& scan)
{
    if (scan.instructionRegister) {
        return "SIR " + std::to_string(scan.length) + " " + hex(scan.value, 3);
    }
    return "SDR " + std::to_string(scan.length) + " " + hex(scan.value, 1) + " under " +
           hex(scan.instruction, 3);
}

Scan instructionScan(std::uint16_t instruction)
{
    return Scan{true, instruction, irLength, instruction};
}

Scan dataScan(std::uint16_t instruction, std::size_t length, std::uint64_t value)
{
    return Scan{false, instruction, length, value};
}

bool isWordScan(const Scan& scan)
{
    return !scan.instructionRegister && scan.instruction == writeWords && scan.length == 16;
}

const std::vector<Scan>& preamble()
{
    static const std::vector<Scan> scans = [] {
        std::vector<Scan> expected = {instructionScan(enterProgramming),
                                      dataScan(enterProgramming, 18, 0x3FFFF), instructionScan(configure),
                                      dataScan(configure, 23, 0x07FFF), instructionScan(writeWords)};
        for (std::uint64_t word :
             {0x2070u, 0x7007u, 0x7FE0u, 0xFFFFu, 0x8FFFu, 0xFFFFu, 0xFFFFu, 0xFFFFu, 0x8020u}) {
            expected.push_back(dataScan(writeWords, 16, word));
        }
        return expected;
    }();
    return scans;
}

constexpr std::size_t headerAt = 14;
constexpr std::size_t fillerScans = 21;
constexpr std::size_t dataAt = headerAt + 2 + fillerScans;

// Why the scans since the sequence began are not the sequence this device accepts before its
// status scan; empty when they are.
std::string rejection(const std::vector<Scan>& session, bool wholeImage)
{
    for (std::size_t at = 0; at < headerAt; ++at) {
        if (at >= session.size() || !(session[at] == preamble()[at])) {
            return "preamble scan " + std::to_string(at + 1) + " is " +
                   (at < session.size() ? describe(session[at]) : "missing") + ", expected " +
                   describe(preamble()[at]);
        }
    }
    for (std::size_t at = headerAt; at < dataAt; ++at) {
        if (at >= session.size() || !isWordScan(session[at]) ||
            (at >= headerAt + 2 && session[at].value != 0xFFFF)) {
            const bool header = at < headerAt + 2;
            return (header ? "header scan " : "filler scan ") +
                   std::to_string(at + 1 - (header ? headerAt : headerAt + 2)) + " is " +
                   (at < session.size() ? describe(session[at]) : "missing");
        }
    }
    std::size_t end = dataAt;
    while (end < session.size() && isWordScan(session[end])) {
        ++end;
    }
    if (end + 1 != session.size() || !(session[end] == instructionScan(readStatus))) {
        return "after " + std::to_string(end - dataAt) + " data scans came " +
               (end < session.size() ? describe(session[end]) : "nothing") + ", not only SIR 10 " +
               hex(readStatus, 3);
    }
    const std::uint64_t length = (session[headerAt].value >> 8) | (session[headerAt + 1].value << 8);
    // A whole image of v bytes gives floor(v/2) + 1 words (the last one the end marker); a part
    // whose header carries v = n + 1 gives ceil(n/2) = floor(v/2) words.
    const std::uint64_t fits = wholeImage ? length / 2 + 1 : length / 2;
    if (end - dataAt != fits) {
        return std::to_string(fits) + " data scans fit length " + std::to_string(length) + " of a " +
               (wholeImage ? "whole-image" : "part") + " file, " + std::to_string(end - dataAt) + " arrived";
    }
    return "";
}

class Device {
public:
    explicit Device(bool wholeImage) : wholeImage_(wholeImage) {}

    // Feeds remote_bitbang commands; the answers to 'R' are appended to `replies`.
    void consume(const char* next, const char* end, std::string& replies)
    {
        while (next < end) {
            if (state_ == TapState::RunTestIdle) {
                // Waits are thousands of clocks with TMS low, which leave the TAP where it is.
                const char* run = next;
                while (run < end && (*run & 0xFA) == '0') {
                    ++run;
                }
                if (run != next) {
                    tck_ = (run[-1] & 4) != 0;
                    next = run;
                    continue;
                }
            }
            const char command = *next++;
            if (command >= '0' && command <= '7') {
                const bool tck = (command & 4) != 0;
                if (tck && !tck_ && !trst_) {
                    clock((command & 2) != 0, (command & 1) != 0);
                }
                tck_ = tck;
            } else if (command == 'R') {
                replies.push_back(tdo() ? '1' : '0');
            } else if (command >= 'r' && command <= 'u') {
                // 'r' + 2 * TRST + SRST; TRST holds the TAP in Test-Logic-Reset.
                trst_ = command >= 't';
                if (trst_) {
                    reset();
                }
            } else if (command == '\0' || std::strchr("BbZzQ", command) == nullptr) {
                ++unknownBytes_;
            }
        }
    }

    std::size_t unknownBytes() const { return unknownBytes_; }

    std::string report() const
    {
        std::string text = "instructions";
        for (std::uint16_t instruction : instructions_) {
            text += " " + hex(instruction, 3);
        }
        text += "\nheader";
        for (std::size_t at = headerAt; at < headerAt + 2 && at < session_.size(); ++at) {
            text += " " + hex(session_[at].value, 4);
        }
        text += "\ndata";
        for (std::size_t at = dataAt; at < session_.size() && isWordScan(session_[at]); ++at) {
            text += " " + hex(session_[at].value, 4);
        }
        text += "\nstatus-scan " + status_ + "\n";
        if (unknownBytes_ != 0) {
            text += "unknown-bytes " + std::to_string(unknownBytes_) + "\n";
        }
        return text;
    }

private:
    void reset()
    {
        state_ = TapState::TestLogicReset;
        instruction_ = bypass;
    }

    bool tdo() const
    {
        if (state_ == TapState::ShiftIr) {
            return (ir_ & 1) != 0;
        }
        if (state_ == TapState::ShiftDr) {
            // The selected register shifts its captured bits out first, then what came in.
            const std::size_t shifted = shiftedIn_.size();
            return shifted < captured_.size() ? captured_[shifted] : shiftedIn_[shifted - captured_.size()];
        }
        return false;
    }

    // A rising TCK edge: the current state acts, then the TAP moves on.
    void clock(bool tms, bool tdi)
    {
        switch (state_) {
        case TapState::CaptureIr:
            ir_ = irCapture;
            irShifted_ = 0;
            break;
        case TapState::ShiftIr:
            ir_ = static_cast<std::uint16_t>((ir_ >> 1) | (tdi ? 1u << (irLength - 1) : 0u));
            ++irShifted_;
            break;
        case TapState::CaptureDr:
            capture();
            break;
        case TapState::ShiftDr:
            shiftedIn_.push_back(tdi);
            break;
        default:
            break;
        }
        state_ = nextState(state_, tms);
        if (state_ == TapState::TestLogicReset) {
            instruction_ = bypass;
        } else if (state_ == TapState::UpdateIr) {
            instruction_ = ir_;
            instructions_.push_back(instruction_);
            if (instruction_ == enterProgramming) {
                session_.clear();
            }
            session_.push_back(Scan{true, instruction_, irShifted_, instruction_});
        } else if (state_ == TapState::UpdateDr) {
            std::uint64_t value = 0;
            for (std::size_t bit = 0; bit < shiftedIn_.size() && bit < 64; ++bit) {
                value |= static_cast<std::uint64_t>(shiftedIn_[bit]) << bit;
            }
            session_.push_back(Scan{false, instruction_, shiftedIn_.size(), value});
        }
    }

    void capture()
    {
        captured_.assign(dataRegisterLength(instruction_), false);
        shiftedIn_.clear();
        if (instruction_ == readStatus) {
            const std::string why = rejection(session_, wholeImage_);
            captured_[1] = why.empty();
            status_ = why.empty() ? "answered 10, sequence accepted" : "answered 00, " + why;
        }
    }

    bool wholeImage_;
    TapState state_ = TapState::TestLogicReset;
    bool tck_ = false;
    bool trst_ = false;
    std::uint16_t ir_ = irCapture;
    std::size_t irShifted_ = 0;
    std::uint16_t instruction_ = bypass;
    std::vector<bool> captured_;
    std::vector<bool> shiftedIn_;
    std::vector<std::uint16_t> instructions_;
    std::vector<Scan> session_; // the scans since the last SIR of the programming entry instruction
    std::string status_ = "never seen";
    std::size_t unknownBytes_ = 0;
};

int fail(const std::string& what)
{
    std::fprintf(stderr, "simulated_jtag_device: %s\n", what.c_str());
    return 1;
}

int failWithErrno(const std::string& what)
{
    return fail(what + ": " + std::strerror(errno));
}

bool writeAll(int socket, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t written = write(socket, bytes.data() + sent, bytes.size() - sent);
        if (written < 0) {
            return false;
        }
        sent += static_cast<std::size_t>(written);
    }
    return true;
}

constexpr int idleLimitSeconds = 60;

// Serves the connection until OpenOCD hangs up; false when it goes quiet or the socket fails.
bool serve(int connection, Device& device)
{
    // OpenOCD writes about 512 bytes at a time, and waking for each costs more than all the rest.
    // So the device wakes when 64 KiB have gathered, or after 200 microseconds, as OpenOCD may be
    // waiting for TDO answers; the socket buffer holds many times what arrives meanwhile.
    const int gathered = 1 << 16;
    setsockopt(connection, SOL_SOCKET, SO_RCVLOWAT, &gathered, sizeof gathered);
    const timespec nap{0, 200000};
    std::vector<char> block(1 << 20);
    std::string replies;
    auto heard = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - heard < std::chrono::seconds(idleLimitSeconds)) {
        pollfd ready{connection, POLLIN, 0};
        if (ppoll(&ready, 1, &nap, nullptr) < 0 && errno != EINTR) {
            return false;
        }
        const ssize_t got = recv(connection, block.data(), block.size(), MSG_DONTWAIT);
        if (got == 0) {
            return true;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        heard = std::chrono::steady_clock::now();
        device.consume(block.data(), block.data() + got, replies);
        if (!replies.empty() && !writeAll(connection, replies)) {
            return false;
        }
        replies.clear();
    }
    errno = ETIMEDOUT;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "whole") != 0 && std::strcmp(argv[1], "part") != 0)) {
        std::fprintf(stderr, "usage: simulated_jtag_device whole|part PORT_FILE REPORT_FILE\n");
        return 2;
    }
    const std::string portFile = argv[2];
    const std::string reportFile = argv[3];

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t addressLength = sizeof address;
    // OpenOCD gives up as soon as the socket is full, so the device takes all the buffer the
    // system grants; set before listening, so the connection is opened with that window.
    const int receiveBuffer = 16 << 20;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0) {
        return failWithErrno("cannot listen");
    }
    // Written under another name and renamed, so that the test never reads half a number.
    {
        std::ofstream(portFile + ".new") << ntohs(address.sin_port) << "\n";
    }
    if (std::rename((portFile + ".new").c_str(), portFile.c_str()) != 0) {
        return failWithErrno("cannot write the port file");
    }

    pollfd waiting{listener, POLLIN, 0};
    if (poll(&waiting, 1, idleLimitSeconds * 1000) != 1) {
        return fail("no connection within " + std::to_string(idleLimitSeconds) + " s");
    }
    const int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) {
        return failWithErrno("cannot accept");
    }
    close(listener);

    Device device(std::strcmp(argv[1], "whole") == 0);
    const bool served = serve(connection, device);
    close(connection);
    std::ofstream(reportFile) << device.report();
    if (!served) {
        return failWithErrno("connection lost");
    }
    return device.unknownBytes() == 0 ? 0 : 1;
}
