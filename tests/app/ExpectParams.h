#pragma once

#include "app/run/TestParams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// The six parameters as a run takes them, in the order of the dialogue's prompts.
inline void expectParams(const TestParams& params, const std::string& port, uint32_t sampleCount,
                         const std::string& command, uint32_t length, uint32_t delay, uint32_t budget)
{
    EXPECT_EQ(params.port, port);
    EXPECT_EQ(params.sampleCount, sampleCount);
    EXPECT_EQ(params.realtimeCommand, command);
    EXPECT_EQ(params.realtimeLength, length);
    EXPECT_EQ(params.interWriteDelay, delay);
    EXPECT_EQ(params.readByteTimeout, budget);
}
