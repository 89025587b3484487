#pragma once

#include <csignal>

// Ctrl-C and the other stop signals (SIGINT, SIGTERM, SIGHUP) while requests are sent: the first one
// only sets a flag, so the run ends after the answer in progress and still reports what it measured; a
// second one ends the program at once, as the system's default action does. Outside the request loop
// the default action stays: nothing measured is lost there.
class StopSignal
{
public:
    // From here on the first stop signal sets the flag.
    static void catchDuringRun();
    // Back to what the program had before (the default action, or ignored where it was started so).
    static void release();
    // The number of the stop signal that came, 0 while none did.
    static const volatile std::sig_atomic_t& flag();
};
