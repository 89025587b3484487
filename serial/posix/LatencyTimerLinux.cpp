/*
 * Changes an adapter's latency timer for the length of a run and gives the old value back. The
 * constructor finds the attribute through PortLister and reads its original value; set stores that
 * value in the restore file before the first write, and restore, which the destructor also calls,
 * writes it back and deletes the file. After a run that ended without restoring, recover does the
 * same from the file alone, without an object. Call recover before a new set with the same restore
 * file, since set writes its own value there.
 */
#include "serial/LatencyTimer.h"

#include "platform/AtomicFile.h"
#include "serial/PortLister.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Linux: the timer is the usb-serial port's sysfs attribute latency_timer (ftdi_sio), a number of ms. The
// restore file holds three lines: a title, "path=" the attribute and "value=" the number to give back. A
// crash of the process leaves the file; a power loss needs none, as the adapter starts at its own default.

namespace
{
// recover compares the first line with this text exactly, so changing it makes files left by
// earlier runs be refused.
const char* const restoreTitle = "serialtest latency timer to give back";
const int leastMs = 1;
const int mostMs = 255;
const char* const attributeName = "/latency_timer";

// Accepts one to four digits followed only by blanks or line ends, and leaves ms alone otherwise.
// "16\n" gives 16; for "12345" the loop stops after four digits, the 5 is no white space, and the
// text is refused. The cap also keeps value from overflowing.
bool parseMs(const std::string& text, int& ms)
{
    std::size_t digits = 0;
    long value = 0;
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9')
        value = value * 10 + (text[digits++] - '0');
    std::size_t end = digits;
    while (end < text.size() && (text[end] == '\n' || text[end] == ' ' || text[end] == '\r'))
        ++end;
    if (digits == 0 || end != text.size())
        return false;
    ms = static_cast<int>(value);
    return true;
}

// The attribute's value, -1 when it cannot be read or is no number.
int readTimer(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buffer[32];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    int ms = -1;
    // An empty read counts as a failure, like an error.
    if (n <= 0 || !parseMs(std::string(buffer, static_cast<std::size_t>(n)), ms))
        return -1;
    return ms;
}

// Writes ms to the attribute; false with reason in the user's words.
bool writeTimer(const std::string& path, int ms, std::string& reason)
{
    // sysfs attributes show as regular files, so anything else at the path is refused before it is
    // opened for writing.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    {
        reason = "the latency timer " + path + " is gone (" + std::strerror(errno ? errno : ENOENT) + ")";
        return false;
    }
    // O_TRUNC as a shell's redirection opens it: sysfs ignores it, a plain file (a test's tree) needs it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        const int error = errno;
        if (error == EACCES || error == EPERM || error == EROFS)
            reason = "no permission to write the latency timer " + path + " (" + std::strerror(error) +
                     "): run as root, or let a udev rule give the dialout group write access to it";
        else
            reason = "cannot write the latency timer " + path + ": " + std::strerror(error);
        return false;
    }
    const std::string text = std::to_string(ms) + "\n";
    const ssize_t n = ::write(fd, text.data(), text.size());
    // Kept before close, which may change errno.
    const int error = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(text.size()))
    {
        reason = "the latency timer " + path + " did not take " + std::to_string(ms) + ": " +
                 (n < 0 ? std::strerror(error) : "written in part");
        return false;
    }
    // Success means the attribute reads back as ms, not merely that the write was accepted.
    const int back = readTimer(path);
    if (back != ms)
    {
        reason = "the latency timer " + path + " reads " + std::to_string(back) + " after " +
                 std::to_string(ms) + " was written";
        return false;
    }
    return true;
}

bool fileExists(const std::string& path)
{
    // lstat does not follow links, so a dangling symlink counts as present and recover reports it
    // instead of passing over it.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}
} // namespace

LatencyTimer::LatencyTimer(const std::string& port, std::string restoreFile, const std::string& sysRoot,
                           const std::string& devRoot)
    : restoreFile(std::move(restoreFile))
{
    PortInfo info;
    if (!PortLister(sysRoot, devRoot).describe(port, info))
    {
        why = port +
              " is not a USB adapter the system describes (no device behind it in sysfs), so it has no "
              "latency timer to set";
        return;
    }
    if (info.latencyTimerPath.empty())
    {
        why = port + " has no latency timer to set: its adapter is not an FTDI (driver " +
              (info.driver.empty() ? std::string("unknown") : info.driver) + ")";
        return;
    }
    timerPath = info.latencyTimerPath;
    // Read once, before any change; set, restore and the restore file all rely on this value.
    originalValue = readTimer(timerPath);
    if (originalValue < 0)
        why = "the latency timer " + timerPath + " could not be read";
}

LatencyTimer::~LatencyTimer()
{
    // A failure here goes unreported, but the restore file then stays for recover.
    restore();
}

int LatencyTimer::currentMs() const
{
    return timerPath.empty() ? -1 : readTimer(timerPath);
}

bool LatencyTimer::set(int ms)
{
    if (!available())
        return false;
    if (ms < leastMs || ms > mostMs)
    {
        why = "a latency timer of " + std::to_string(ms) + " ms is out of its range, 1 to 255";
        return false;
    }
    // Only the first successful save writes the file. With an original of 16, set(1) then set(5)
    // still leaves value=16 in it.
    if (!changed)
    {
        std::ostringstream content;
        content << restoreTitle << "\npath=" << timerPath << "\nvalue=" << originalValue << "\n";
        std::string reason;
        if (!writeOutputFile(restoreFile, content.str(), reason))
        {
            why = "cannot write the value to give back to " + restoreFile + ": " + reason +
                  "; the latency timer was left as it is";
            return false;
        }
        // Set before the timer is touched, so that a write that fails halfway is still undone by
        // restore.
        changed = true;
    }
    std::string reason;
    if (!writeTimer(timerPath, ms, reason))
    {
        why = reason;
        if (readTimer(timerPath) == originalValue)
        {
            // Nothing changed after all: nothing is to be given back.
            changed = false;
            ::unlink(restoreFile.c_str());
        }
        return false;
    }
    return true;
}

bool LatencyTimer::restore()
{
    if (!changed)
        return true;
    std::string reason;
    // A timer that already holds the original needs no write, so restore then succeeds even
    // without write permission.
    if (readTimer(timerPath) != originalValue && !writeTimer(timerPath, originalValue, reason))
    {
        why = reason + "; the value to give back stays in " + restoreFile;
        return false;
    }
    // Reached only with the value back in place; until then the file stays, so a crash or a failed
    // attempt can still be made good.
    changed = false;
    ::unlink(restoreFile.c_str());
    return true;
}

bool LatencyTimer::recover(const std::string& restoreFile, std::string& message)
{
    message.clear();
    if (!fileExists(restoreFile))
        return true;
    std::ifstream in(restoreFile, std::ios::binary);
    std::string title, pathLine, valueLine, rest;
    std::getline(in, title);
    std::getline(in, pathLine);
    std::getline(in, valueLine);
    // A fourth line means the file is not one that set wrote; the newline ending the third line
    // does not count as one.
    const bool more = static_cast<bool>(std::getline(in, rest));
    const std::string path = pathLine.rfind("path=", 0) == 0 ? pathLine.substr(5) : std::string();
    int ms = -1;
    // The path written to comes from the file itself, so every part must match what set writes:
    // the title, both prefixes, a path ending in the attribute's name with something before it,
    // and a value from 1 to 255. A file that could not be opened fails too, as eof is then not
    // set.
    const bool ours =
        in.eof() && !more && title == restoreTitle && path.size() > std::strlen(attributeName) &&
        path.compare(path.size() - std::strlen(attributeName), std::string::npos, attributeName) == 0 &&
        valueLine.rfind("value=", 0) == 0 && parseMs(valueLine.substr(6), ms) && ms >= leastMs &&
        ms <= mostMs;
    if (!ours)
    {
        message = restoreFile + " is not a latency timer's value to give back: left as it is";
        return false;
    }
    std::string reason;
    // On failure the file is kept, so a later call can try again.
    if (!writeTimer(path, ms, reason))
    {
        message = "the latency timer a run left changed could not be given back its value " +
                  std::to_string(ms) + ": " + reason + "; the value stays in " + restoreFile;
        return false;
    }
    ::unlink(restoreFile.c_str());
    message = "gave the latency timer " + path + " back its value " + std::to_string(ms) +
              " ms, which a run that did not end left changed";
    return true;
}
