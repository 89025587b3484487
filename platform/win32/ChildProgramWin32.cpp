// Windows: CreateProcessW with the standard streams on inherited file handles, the command line quoted as
// the C runtime splits it again.
#include "platform/ChildProgram.h"
#include "platform/win32/WideText.h"

#include <windows.h>

namespace
{
// One argument as CommandLineToArgvW and the C runtime read it back: quoted where it holds a blank or a
// quote (or is empty), a quote escaped, and the backslashes before a quote (or the closing one) doubled.
std::wstring quoted(const std::wstring& arg)
{
    // An empty argument must be quoted too: unquoted it would vanish from the command line and
    // shift those after it.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg)
    {
        if (c == L'\\')
        {
            ++backslashes;
            continue;
        }
        // One backslash before a quote becomes 1 * 2 + 1 = 3, read back as one backslash and a
        // literal quote. Before any other character the count stays as it was.
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text.push_back(c);
    }
    text.append(backslashes * 2, L'\\');
    return text + L"\"";
}

// An empty path sends the stream to NUL, which discards it. CREATE_ALWAYS empties a file that is
// already there. The caller closes the handle.
HANDLE openOutput(const std::string& path, SECURITY_ATTRIBUTES& inherited)
{
    const std::wstring name = path.empty() ? std::wstring(L"NUL") : wideFromUtf8(path);
    return ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string systemReason(DWORD code)
{
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in text, hence the cast
    // of text's address and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1
    // alone, as no arguments are passed for them.
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                              FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring reason = length != 0 ? std::wstring(text, length) : L"error " + std::to_wstring(code);
    if (text != nullptr)
        ::LocalFree(text);
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L'.'))
        reason.pop_back();
    return utf8FromWide(reason);
}
} // namespace

ChildProgram::~ChildProgram()
{
    kill();
}

bool ChildProgram::start(const std::string& path, const std::vector<std::string>& args,
                         const std::string& outPath, const std::string& errPath, std::string& error)
{
    SECURITY_ATTRIBUTES inherited = {};
    inherited.nLength = sizeof inherited;
    // The child gets these handles only because they are inheritable and CreateProcessW below is
    // called with TRUE for inheritance.
    inherited.bInheritHandle = TRUE;
    HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                              OPEN_EXISTING, 0, nullptr);
    HANDLE out = openOutput(outPath, inherited);
    HANDLE err = openOutput(errPath, inherited);
    const DWORD openError = ::GetLastError();
    const auto closeStreams = [&]
    {
        for (HANDLE h : {in, out, err})
            if (h != INVALID_HANDLE_VALUE)
                ::CloseHandle(h);
    };
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE)
    {
        error = systemReason(openError);
        closeStreams();
        return false;
    }
    std::wstring commandLine;
    // Only args go into the command line, so args[0] is what the child sees as its own name; path
    // is passed separately.
    for (const std::string& arg : args)
        commandLine += (commandLine.empty() ? L"" : L" ") + quoted(wideFromUtf8(arg));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process = {};
    const std::wstring program = wideFromUtf8(path);
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // const pointer.
    const BOOL started = ::CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0,
                                          nullptr, nullptr, &startup, &process);
    // Read before closeStreams(), whose CloseHandle calls could change the last error.
    const DWORD startError = ::GetLastError();
    // A started child has its own copies of the stream handles, so these are closed on success and
    // failure alike.
    closeStreams();
    if (!started)
    {
        error = systemReason(startError);
        return false;
    }
    ::CloseHandle(process.hThread);
    handle = reinterpret_cast<std::intptr_t>(process.hProcess);
    running = true;
    status = -1;
    return true;
}

// Leaves status alone, so the exit code stays readable after the handle is gone.
void ChildProgram::forget()
{
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
    handle = 0;
    running = false;
}

bool ChildProgram::ended()
{
    return waitFor(0);
}

// True once the child has ended or when none is running, so calling it again after the end is
// harmless. A wait of 0 ms only polls; -1 converts to INFINITE.
bool ChildProgram::waitFor(int ms)
{
    if (!running)
        return true;
    if (::WaitForSingleObject(reinterpret_cast<HANDLE>(handle), static_cast<DWORD>(ms)) != WAIT_OBJECT_0)
        return false;
    DWORD code = 1;
    ::GetExitCodeProcess(reinterpret_cast<HANDLE>(handle), &code);
    status = static_cast<int>(code);
    forget();
    return true;
}

void ChildProgram::askToStop(int) const {}

// TerminateProcess only starts the end, so the wait follows: on return the process is gone. The
// status is set to the same 1 that was passed as exit code.
void ChildProgram::kill()
{
    if (!running)
        return;
    ::TerminateProcess(reinterpret_cast<HANDLE>(handle), 1);
    ::WaitForSingleObject(reinterpret_cast<HANDLE>(handle), INFINITE);
    status = 1;
    forget();
}

void ChildProgram::askAllToStop(int) {}
