#pragma once

#include <sys/types.h>
#include <termios.h>

// Gives a line back when the process that opened it is killed outright (SIGKILL), which no handler of
// its own can do: a pseudo-terminal whose other side stays open would keep the exclusive mode and the
// raw settings the port set, and refuse every user but root. A small process of its own (in a session
// of its own, deaf to the stop signals) holds a copy of the line and a socket to this process; when the
// socket ends without a word, this process is gone with the port still open, and the keeper gives the
// line its settings back and ends exclusive mode. A port that closes tells it to let go first. While it
// lives, its copy keeps the line's lock held, so no other port takes the line before it has let go.
class LineKeeper
{
public:
    LineKeeper() = default;
    // Lets go (release) if still started.
    ~LineKeeper();
    LineKeeper(const LineKeeper&) = delete;
    LineKeeper& operator=(const LineKeeper&) = delete;

    // Starts the keeper of the open line fd, whose settings before open were saved. False when it could
    // not be started (no process or socket to spare): the port works as before, only unkept.
    bool start(int fd, const termios& saved);
    // Tells the keeper to end without touching the line, and reaps it (waiting at most about a second:
    // it ends at once, and a keeper that does not is left to end by itself).
    void release();

private:
    pid_t keeper = -1;
    int socket = -1;
};
