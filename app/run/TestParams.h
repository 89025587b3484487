#pragma once

#include <cstdint>
#include <string>

// The six parameters of one run, filled by the dialogue. Text fields are 8-bit text, sent and shown
// byte for byte.
struct TestParams
{
    std::string port;
    uint32_t sampleCount = 0;
    uint32_t interWriteDelay = 0;
    uint32_t readByteTimeout = 0;
    uint32_t realtimeLength = 0;
    std::string realtimeCommand;
};

// The value each parameter takes when its answer is empty or its option is not given.
inline constexpr const char* defaultPort = "COM3";
inline constexpr uint32_t defaultSampleCount = 1000;
inline constexpr const char* defaultCommand = "D";
inline constexpr uint32_t defaultLength = 64;
inline constexpr uint32_t defaultInterWriteDelay = 0;
inline constexpr uint32_t defaultReadByteTimeout = 64;

// The outcome of one run.
struct TestResult
{
    uint32_t droppedPacketCount = 0;
    uint32_t receivedPacketCount = 0;
    uint32_t emptyReadSum = 0;
    uint32_t readByteSum = 0;
    double packetPerSec = 0.0;
};
