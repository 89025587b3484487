#pragma once

// The companion programs' signals (not the serialtest run's StopSignal, which lets a run end after its
// answer): SIGINT, SIGTERM and SIGHUP call handler (with no other signal blocked meanwhile); SIGPIPE is
// ignored, so a write to a closed pipe or device fails with EPIPE instead of ending the program.
void catchToolSignals(void (*handler)(int));
