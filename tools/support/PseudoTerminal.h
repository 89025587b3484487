#pragma once

#include <string>

// A pseudo-terminal pair whose device side the tool under test opens. The device side is held open here
// too, so the master never sees a hang-up between runs of the tool and the line settings stay raw.
// Closing (or destruction) removes the device and the optional symlink to it (while it still leads to
// the device). Both descriptors are close-on-exec: a program started meanwhile does not keep the line up.
class PseudoTerminal
{
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Creates the pair (master non-blocking, line raw) and, when link is not empty, a symlink to the
    // device; a link path that exists already (another simulator's link, or anything else) is an error.
    bool open(const std::string& link, std::string& error);
    // Hangs up: the tool's reads and writes on the device fail from here on.
    void close();
    // Closes the master side only: the tool sees the hang-up, while the device side held here stays
    // open, so its settings and input queue can still be looked at.
    void hangUp();

    int masterFd() const { return master; }
    // The device side held open here; -1 when closed.
    int deviceFd() const { return slave; }
    // Bytes written to the device that the tool has not read yet; -1 when that cannot be asked.
    int pendingInput() const;
    const std::string& devicePath() const { return device; }
    // What to give the tool: the symlink when there is one, else the device.
    const std::string& portName() const { return link.empty() ? device : link; }

private:
    int master = -1;
    int slave = -1;
    std::string device;
    std::string link;
};
