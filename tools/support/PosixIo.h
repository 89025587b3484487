#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// Small, bounded descriptor and file helpers shared by the companion programs, the benchmarks and the
// tests. Every wait ends at a deadline; none of them throws.

using SteadyClock = std::chrono::steady_clock;

// Owns one descriptor and closes it when it goes (or is reset).
class UniqueFd
{
public:
    explicit UniqueFd(int fd = -1) : fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd; }
    void reset(int next = -1);

private:
    int fd;
};

// Milliseconds from now until the deadline, 0 when it has passed.
int msUntil(SteadyClock::time_point deadline);

// True when fd became ready for events (or reports an error or a hang-up) before the deadline.
bool waitReady(int fd, short events, SteadyClock::time_point deadline);

// Writes all of bytes to fd, which may be non-blocking: a full pipe or line is waited for, up to the
// deadline. False on an error or when the deadline passed first, with part of the bytes written.
bool writeAll(int fd, const std::string& bytes, SteadyClock::time_point deadline);

// Reads from fd until a line end came, the other side closed or the deadline passed; line gets the text
// before the first line end. False when no line end came. Reads past the line end are discarded.
bool readLine(int fd, SteadyClock::time_point deadline, std::string& line);

// The whole content of a file, or an empty string when it cannot be read.
std::string readWholeFile(const std::string& path);
