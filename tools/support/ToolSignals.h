#pragma once

// SIGINT, SIGTERM and SIGHUP call handler (with no other signal blocked meanwhile); SIGPIPE is ignored,
// so a write to a closed pipe or device fails with EPIPE instead of ending the program.
void catchStopSignals(void (*handler)(int));
