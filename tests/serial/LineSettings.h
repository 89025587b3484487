#pragma once

#include <gtest/gtest.h>

#include <string>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

// Gives the terminal at path the settings of an interactive terminal, unlike anything the port sets:
// line editing, echo, signals, output processing, start/stop flow control, at 9600 baud. True when set.
// Done through a descriptor of its own, before the port under test opens the device.
inline bool setInteractiveSettings(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    termios tio;
    bool done = ::tcgetattr(fd, &tio) == 0;
    if (done)
    {
        tio.c_iflag |= ICRNL | IXON;
        tio.c_oflag |= OPOST | ONLCR;
        tio.c_lflag |= ECHO | ECHOE | ECHOK | ICANON | ISIG | IEXTEN;
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 5;
        done = ::cfsetispeed(&tio, B9600) == 0 && ::cfsetospeed(&tio, B9600) == 0 &&
               ::tcsetattr(fd, TCSANOW, &tio) == 0;
    }
    ::close(fd);
    return done;
}

// Every part of two line settings compared, so that a failure names the parts that differ.
inline ::testing::AssertionResult sameSettings(const termios& expected, const termios& actual)
{
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    auto compare = [&result](const char* part, unsigned long want, unsigned long got)
    {
        if (want == got)
            return;
        if (result)
            result = ::testing::AssertionFailure();
        result << part << " is " << std::hex << got << " instead of " << want << std::dec << "; ";
    };
    compare("c_iflag", expected.c_iflag, actual.c_iflag);
    compare("c_oflag", expected.c_oflag, actual.c_oflag);
    compare("c_cflag", expected.c_cflag, actual.c_cflag);
    compare("c_lflag", expected.c_lflag, actual.c_lflag);
    compare("input speed", ::cfgetispeed(&expected), ::cfgetispeed(&actual));
    compare("output speed", ::cfgetospeed(&expected), ::cfgetospeed(&actual));
    for (int i = 0; i < NCCS; ++i)
        compare(("c_cc[" + std::to_string(i) + "]").c_str(), expected.c_cc[i], actual.c_cc[i]);
    return result;
}
