#pragma once

#include <string>

// The adapter whose way of passing on bytes the simulator shows the tool (--adapter).
enum class AdapterKind
{
    None,     // bytes reach the tool as they come off the line
    Ftdi,     // 62-byte packets, or what is held when the latency timer runs out
    Ch340,    // 32-byte packets, the rest after a short silence
    Uart,     // a 16550's receive FIFO: its trigger level, or four character times of silence
    UsbFrame, // a CDC device: what came in during a 1 ms frame, at the frame's end
};

// What the simulated control unit does; every field has the value of its option's default.
struct SimulatorOptions
{
    std::string command = "D";               // request bytes that trigger an answer
    unsigned length = 64;                    // answer length in bytes
    unsigned delayMs = 0;                    // wait between a request and its answer
    unsigned baud = 0;                       // 0: unpaced; otherwise each byte takes its 8N1 wire time
    unsigned dropEvery = 0;                  // 0: answer all; k: every k-th request gets no answer
    bool split = false;                      // send the answer in two parts
    unsigned splitAt = 0;                    // bytes in the first part
    bool splitUntilNextRequest = false;      // the second part waits for the next request
    unsigned splitGapMs = 0;                 // otherwise the gap between the parts
    unsigned splitEvery = 1;                 // only every k-th answer is split (1: each)
    unsigned junk = 0;                       // bytes already waiting before the first request
    bool hangup = false;                     // hang up (the device goes away) ...
    unsigned hangupAfter = 0;                // ... once this many answers went out; 0: at the first request
    bool vanish = false;                     // the device goes away for a while ...
    unsigned vanishAfter = 0;                // ... once this many answers went out and were read ...
    unsigned vanishMs = 0;                   // ... and comes back this much later as a new device
    bool flood = false;                      // send without pause, regardless of requests
    bool garbage = false;                    // answer with random bytes, often cut short
    unsigned seed = 1;                       // random bytes are reproducible
    std::string link;                        // optional symlink to the device, removed on exit
    bool ownSession = false;                 // a session of its own, the device its controlling terminal
    std::string port;                        // serve this serial device instead of a pseudo-terminal
    AdapterKind adapter = AdapterKind::None; // the adapter between the paced line and the tool
    unsigned adapterValue = 0;               // its latency timer in ms (ftdi) or trigger level (uart)
    bool stall = false;                      // stop answering for a while, again and again ...
    unsigned stallEveryMs = 0;               // ... every this many ms from the first request ...
    unsigned stallMs = 0;                    // ... for this long
    bool help = false;
    bool version = false;
};

// The largest answer (and the most junk) the simulator makes: the largest answer serialtest accepts.
const unsigned maxSimulatedLength = 65536;

// The line rates --baud takes (those a serial port can be set to), in rising order, ending in 0.
extern const unsigned standardRates[];

// Parses argv; on a bad option gives false and a message for the operator.
bool parseSimulatorOptions(int argc, char** argv, SimulatorOptions& options, std::string& error);

// The --help text.
std::string simulatorUsage();
