#pragma once

#include <csignal>

// Ctrl-C and the other stop signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2; on Windows the
// console's Ctrl-C, Ctrl-Break and close events) while requests are sent and the outputs written: the first
// one only sets a flag, so the run ends at its next empty read and still reports what it measured; a second
// one runs the action given to onSecondSignal (the run gives its serial ports back there) and ends the
// program at once by that signal. The same signal again within repeatWindowMs of the first is the same
// event told twice and changes nothing. Outside the run the default action stays: nothing measured is lost
// there.
class StopSignal
{
public:
    // How soon a repeat of the first stop signal still counts as that one.
    static constexpr int repeatWindowMs = 100;

    // From here on the first stop signal sets the flag. Calls nest: each is ended by one release.
    static void catchDuringRun();
    // The last release goes back to what the program had before (the default action, or ignored where it was
    // started so).
    static void release();
    // What a second stop signal does before it ends the program: async-signal-safe calls only (it runs in
    // the signal handler, or on Windows in the console's control thread). Null for nothing.
    static void onSecondSignal(void (*action)());
    // The number of the stop signal that came, 0 while none did.
    static const volatile std::sig_atomic_t& flag();
};
