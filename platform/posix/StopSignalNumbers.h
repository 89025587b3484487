#pragma once

#include <csignal>

// The signals that stop a run with its reports: the terminal's Ctrl-C and Ctrl-\, the request to end
// (kill, a supervisor), the hang-up of a closed terminal, and the two user signals, whose default action
// would end the program with nothing written and the port left at the run's settings.
constexpr int stopSignalNumbers[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};
