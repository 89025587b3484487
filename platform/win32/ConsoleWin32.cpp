// Windows: the standard streams carry the program's bytes unchanged, and a console shows and reads UTF-8.
#include "platform/Console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace
{
// What the console had before the program changed it: it belongs to the window, which outlives us.
UINT savedInputCodePage = 0;
UINT savedOutputCodePage = 0;
HANDLE terminalOutput = INVALID_HANDLE_VALUE;
DWORD savedOutputMode = 0;

bool consoleMode(std::FILE* stream, HANDLE& handle, DWORD& mode)
{
    if (stream == nullptr || _fileno(stream) < 0)
        return false;
    handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}
} // namespace

void ensureStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd)
    {
        // -2: the stream has no handle (the program was started without one, or detached from a console).
        const intptr_t handle = _get_osfhandle(fd);
        if (handle != -1 && handle != -2)
            continue;
        const int opened = _open("NUL", _O_RDWR | _O_BINARY);
        if (opened >= 0 && opened != fd)
        {
            _dup2(opened, fd);
            _close(opened);
        }
    }
}

void ignoreClosedPipes() {}

ConsoleSetup::ConsoleSetup()
{
    // Binary: the C library's text mode would turn every "\n" into "\r\n" and end input at a Ctrl-Z byte;
    // the progress line's "\r", the log lines and what was typed pass as the same bytes as on POSIX. A
    // console's own input keeps its "\r\n" line ends, which the dialogue takes as line ends.
    for (int fd = 0; fd <= 2; ++fd)
        _setmode(fd, _O_BINARY);
    // UTF-8 both ways, the program's rule for 8-bit text: what is typed arrives as UTF-8 and the log's
    // text shows as written. Given back when the program ends.
    savedInputCodePage = ::GetConsoleCP();
    savedOutputCodePage = ::GetConsoleOutputCP();
    if (savedInputCodePage != 0)
        ::SetConsoleCP(CP_UTF8);
    if (savedOutputCodePage != 0)
        ::SetConsoleOutputCP(CP_UTF8);
    // The terminal's escape sequences, so the progress line can clear what a longer one left.
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD mode = 0;
    if (consoleMode(stdout, handle, mode) &&
        ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
    {
        terminalOutput = handle;
        savedOutputMode = mode;
    }
}

ConsoleSetup::~ConsoleSetup()
{
    if (terminalOutput != INVALID_HANDLE_VALUE)
        ::SetConsoleMode(terminalOutput, savedOutputMode);
    if (savedInputCodePage != 0)
        ::SetConsoleCP(savedInputCodePage);
    if (savedOutputCodePage != 0)
        ::SetConsoleOutputCP(savedOutputCodePage);
}

bool isTerminal(std::FILE* out)
{
    // A console that takes the terminal's escape sequences. (_isatty would also say yes for NUL.)
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD mode = 0;
    return consoleMode(out, handle, mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int terminalColumns(std::FILE* out)
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD mode = 0;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!consoleMode(out, handle, mode) || ::GetConsoleScreenBufferInfo(handle, &info) == 0)
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}
