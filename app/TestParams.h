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

// The outcome of one run.
struct TestResult
{
    uint32_t droppedPacketCount = 0;
    uint32_t receivedPacketCount = 0;
    uint32_t emptyReadSum = 0;
    uint32_t readByteSum = 0;
    double packetPerSec = 0.0;
};
