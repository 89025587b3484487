#pragma once

#include <string>

// The latency timer of the USB adapter behind a port (an FTDI's: how long it holds received bytes before
// it passes them on), read and written for a run that tries values. Before the first value is written, the
// value to give back is written to a small file (restoreFile, beside the run's log), so that a run that
// ends without giving it back (a crash, SIGKILL) leaves it for recover() at the next start. The value is
// given back when the object goes, and the file removed. Nothing here logs or throws: every failure is a
// false result with a reason that says why, in words for the user.
//
// Linux: the port's usb-serial device in sysfs (its latency_timer file, found the way PortLister finds it);
// sysRoot and devRoot let a test lay out a tree of its own. Windows: the timer is a registry value the
// driver reads when the adapter is plugged in, so it cannot be tried during a run: available() is false.
class LatencyTimer
{
public:
    LatencyTimer(const std::string& port, std::string restoreFile, const std::string& sysRoot = "/sys",
                 const std::string& devRoot = "/dev");
    ~LatencyTimer();
    LatencyTimer(const LatencyTimer&) = delete;
    LatencyTimer& operator=(const LatencyTimer&) = delete;

    // The port has a timer that could be read; otherwise reason() says why (not a USB adapter with a
    // timer, the file could not be read, Windows).
    bool available() const { return originalValue >= 0; }
    const std::string& reason() const { return why; }
    // The value found at the start, in ms; -1 when not available.
    int originalMs() const { return originalValue; }
    // The file that holds the timer; empty where there is none.
    const std::string& path() const { return timerPath; }

    // The value now in the file, -1 when it cannot be read.
    int currentMs() const;
    // Writes ms (1 to 255), the restore file first: false with reason() when the restore file cannot be
    // written (nothing is changed then), or the timer cannot (no permission: as the system says, with
    // what to do), or it reads back as another value.
    bool set(int ms);
    // Gives the first value back and removes the restore file; true when there was nothing to give back.
    bool restore();

    // At a start: where restoreFile is left by a run that did not end cleanly, writes its value back to
    // its timer file and removes it. True when there was no file, or the value went back (message says
    // which value to which file); false with message when it could not (the file is kept for a later try,
    // unless it does not read as one of ours: it is then left alone and said so).
    static bool recover(const std::string& restoreFile, std::string& message);

private:
    std::string restoreFile;
    std::string timerPath;
    int originalValue = -1;
    bool changed = false;
    std::string why;
};
