#pragma once

#include <csignal>

// Ctrl-C and the other stop signals (SIGINT, SIGTERM, SIGHUP) while requests are sent and the outputs
// written: the first one only sets a flag, so the run ends at its next empty read and still reports what
// it measured; a second one gives the serial ports back (releaseOpenPortsNow) and ends the program at once
// by that signal. Outside the run the default action stays: nothing measured is lost there.
class StopSignal
{
public:
    // From here on the first stop signal sets the flag. Calls nest: each is ended by one release.
    static void catchDuringRun();
    // The last release goes back to what the program had before (the default action, or ignored where it was
    // started so).
    static void release();
    // The number of the stop signal that came, 0 while none did.
    static const volatile std::sig_atomic_t& flag();
};
