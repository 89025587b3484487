#pragma once

#include "tools/support/PseudoTerminal.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <termios.h>

// A simulated device on the far side of a pseudo-terminal. The port under test opens path(); the test
// (or a background device thread) talks through the other side. Every wait here has a bound.
// While the background device runs, only it reads the device side: do not call receive() then.
class PtyDevice
{
public:
    // Opens the pair and puts the line in raw mode at once, so bytes sent before the port opens are
    // neither echoed nor held for a line end. Keeps a port-side descriptor of its own open, so the line
    // stays up while the port under test closes and reopens.
    PtyDevice();
    // Stops the device thread and closes both sides.
    ~PtyDevice();
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    bool ok() const { return terminal.masterFd() >= 0 && terminal.deviceFd() >= 0; }
    // The device path to open, e.g. /dev/pts/7.
    const std::string& path() const { return terminal.devicePath(); }

    // Writes bytes towards the port; true when all of them went in within timeoutMs.
    bool send(const std::string& bytes, int timeoutMs = 1000);
    // What the port sent: returns when count bytes came or timeoutMs passed (then fewer).
    std::string receive(size_t count, int timeoutMs = 1000);

    // Bytes that wait for the port to read them (they reach that queue shortly after send returns).
    int pendingInput() const;
    // Waits until exactly count bytes wait for the port; false when that did not happen in timeoutMs.
    bool waitPendingInput(int count, int timeoutMs = 1000) const;

    // The line settings the port left (shared by every descriptor of the line).
    bool lineSettings(termios& out) const;
    // The output speed of the line in baud, or 0 for a speed not in the table of the six rates.
    int lineSpeed() const;

    // The device goes away (its thread stopped first): the port side sees a hang-up, as when a USB
    // adapter is unplugged.
    void hangUp();

    // Background device: collects what the port sends and answers each complete command with answer,
    // delayMs after the command arrived. Bytes that cannot begin the command are skipped one by one.
    // False when command is empty or a device already runs.
    bool startDevice(const std::string& command, const std::string& answer, int delayMs);
    void stopDevice();
    // Everything the background device has received so far, and how many answers it has sent.
    std::string deviceReceived() const;
    int answersSent() const { return answers.load(); }

private:
    void runDevice(std::string command, std::string answer, int delayMs);

    PseudoTerminal terminal;
    int stopRead = -1;
    int stopWrite = -1;
    std::thread device;
    mutable std::mutex receivedMutex;
    std::string received;
    std::atomic<int> answers{0};
};
