#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

// Why a link is slow, from a run's own figures: where the answers stalled (the empty-read table), how long
// they took, the rate, the line, and the adapter when it is known. Each cause is named only where a stated
// rule holds on those figures; a clean link, and one whose stalls follow no pattern, gives none.

// The adapter behind the port, as far as the system told it (serial/PortInfo.h); all empty when unknown.
struct DiagnosisAdapter
{
    std::string device;           // "/dev/ttyUSB0", "COM5"
    std::string driver;           // "ftdi_sio", "ch341", "cdc_acm", "serial", ... or a Windows service
    std::string vendorId;         // "0403"
    std::string productId;        // "6001"
    int latencyTimerMs = -1;      // -1: none, or not read
    std::string latencyTimerPath; // the sysfs file or the registry value; empty: none
    bool windows = false;         // the fix is said the Windows way
};

// A run's figures, copied from its record: no part of the run is needed to fill it.
struct DiagnosisInput
{
    int baudRate = 19200;
    uint32_t requestBytes = 1;
    uint32_t answerBytes = 64;
    uint32_t budget = 64;
    uint32_t requests = 0; // sent
    uint32_t received = 0;
    uint32_t dropped = 0;
    uint32_t outOfStep = 0; // requests that met bytes of an earlier answer
    double packetPerSec = 0.0;
    double wireLimitPerSec = 0.0; // 0: not known, computed from the line
    // Per byte position, the run's empty reads while that byte was awaited (about 1 ms each).
    std::vector<uint32_t> emptyReads;
    // The received answers' times, from the request's write to the last byte; 0 where not timed.
    double answerMinMs = 0.0;
    double answerMedianMs = 0.0;
    double answerP99Ms = 0.0;
    DiagnosisAdapter adapter;
};

// The causes, as the JSON names them.
namespace diagnosisCause
{
inline constexpr const char* ftdiLatencyTimer = "adapter-latency-timer";
inline constexpr const char* ch340Chunks = "adapter-32-byte-chunks";
inline constexpr const char* uartFifoTrigger = "uart-fifo-trigger";
inline constexpr const char* controlUnitTurnaround = "control-unit-turnaround";
inline constexpr const char* controlUnitPause = "control-unit-pause";
} // namespace diagnosisCause

// One stall of the answers: a run of neighbouring byte positions with empty reads.
struct Stall
{
    double position = 0.0; // the empty reads' mean position
    uint32_t first = 0;    // the positions it spans
    uint32_t last = 0;
    double msPerAnswer = 0.0; // its empty reads per received answer (about ms; a lower bound)
};

// One cause found.
struct Diagnosis
{
    std::string cause;           // one of diagnosisCause
    std::string title;           // the mechanism, for people
    std::string evidence;        // the figures that show it
    std::string rule;            // the rule that held on them
    std::string fix;             // what to do on this system
    double expectedPerSec = 0.0; // the answers per second to expect once it is fixed
    // The figures behind the evidence: the stall period (0 where there is none), the positions.
    double periodBytes = 0.0;
    double periodMs = 0.0;
    std::vector<uint32_t> positions;
    double locksToPerSec = 0.0; // the rate the run kept to (its packetPerSec)
};

// The least received answers a diagnosis is made from.
const uint32_t minDiagnosedAnswers = 20;

// The stalls of a run beyond the one before the first byte: each run of neighbouring positions (gaps of
// up to two allowed) holding empty reads in at least 5 % of the answers and a tenth of the largest
// position's count, kept where it holds at least a quarter of an empty read per answer (a short stall on a
// busy machine counts few) and a fifth of the longest stall's.
std::vector<Stall> findStalls(const DiagnosisInput& input);

// The causes the run's figures show, the adapter's first; empty for a clean link, a run of fewer than
// minDiagnosedAnswers answers, or stalls with no pattern.
std::vector<Diagnosis> diagnoseLink(const DiagnosisInput& input);

// The JSON result's "diagnosis": one object per cause, with cause, evidence, fix and expectedPerSec, and
// beside them title, rule, periodBytes, periodMs, positions and locksToPerSec, in that order.
nlohmann::ordered_json diagnosisJson(const std::vector<Diagnosis>& causes);

// The lines for the console and the log, one cause after another ("Why the link is slow: ...", then its
// evidence, rule, fix and expected rate, each indented); none for no cause.
std::vector<std::string> diagnosisLines(const std::vector<Diagnosis>& causes);
