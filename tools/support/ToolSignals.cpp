/*
 * Routes the three stop signals to one handler; without SA_RESTART, many blocking calls they
 * interrupt fail with EINTR.
 */
#include "tools/support/ToolSignals.h"

#include <csignal>
#include <initializer_list>

void catchToolSignals(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}
