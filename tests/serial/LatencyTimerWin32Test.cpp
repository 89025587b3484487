// Windows: the latency timer cannot be tried during a run; it says why and changes nothing.
#include "serial/LatencyTimer.h"

#include <gtest/gtest.h>

#include <cstdio>

// Checks the refusal from construction to recover: no original value (-1), a reason that points to
// Device Manager, and a restore that succeeds because nothing was changed.
TEST(LatencyTimerWindows, SaysWhyAndChangesNothing)
{
    const std::string restoreFile = "latency-restore-test.txt";
    // A file left by an earlier run would make the check below fail.
    std::remove(restoreFile.c_str());
    {
        LatencyTimer timer("COM5", restoreFile);
        EXPECT_FALSE(timer.available());
        EXPECT_EQ(timer.originalMs(), -1);
        EXPECT_NE(timer.reason().find("cannot be tried during a run on Windows"), std::string::npos)
            << timer.reason();
        EXPECT_NE(timer.reason().find("Device Manager"), std::string::npos) << timer.reason();
        EXPECT_FALSE(timer.set(1));
        EXPECT_TRUE(timer.restore());
    }
    // Opened after the block, so that a file written by the destructor would be found too.
    std::FILE* left = std::fopen(restoreFile.c_str(), "rb");
    EXPECT_EQ(left, nullptr) << "no file to give back is ever written";
    if (left != nullptr)
        std::fclose(left);
    // Starts non-empty to show that recover clears it when there is no file.
    std::string message = "stale";
    EXPECT_TRUE(LatencyTimer::recover(restoreFile, message));
    EXPECT_TRUE(message.empty());
}
