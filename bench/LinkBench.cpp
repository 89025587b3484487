// How close serialtest comes to the physical limit of a 19200-baud line, and what it costs in CPU.
// For every answer length and device turnaround it starts ecusim paced at 19200 baud, runs a tight
// reference client against it (the best any client can get from this simulator on this machine), then
// serialtest with its dialogue answered, and prints one row of the table. Every child runs under a
// hard time bound and is stopped before the next row; no figure makes the program fail.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <string>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

// 8N1: ten bits on the wire per byte.
const double kBytesPerSecond = 19200.0 / 10.0;

double secondsSince(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double>(end - start).count();
}

// Children still running, so that an interrupted benchmark leaves no process behind: the signal kills
// them at once, the waits then see them gone, and main reaps them and removes the scratch directory.
const int kMaxChildren = 4;
volatile std::sig_atomic_t livePids[kMaxChildren] = {0, 0, 0, 0};
volatile std::sig_atomic_t stopSignal = 0;

void onStopSignal(int signal)
{
    stopSignal = signal;
    for (int i = 0; i < kMaxChildren; ++i)
    {
        if (livePids[i] > 0)
            ::kill(static_cast<pid_t>(livePids[i]), SIGKILL);
    }
}

void track(pid_t pid, bool alive)
{
    for (int i = 0; i < kMaxChildren; ++i)
    {
        if (alive && livePids[i] == 0)
        {
            livePids[i] = pid;
            return;
        }
        if (!alive && livePids[i] == pid)
        {
            livePids[i] = 0;
            return;
        }
    }
}

class Fd
{
public:
    explicit Fd(int fd = -1) : fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd; }
    void reset(int next = -1)
    {
        if (fd >= 0)
            ::close(fd);
        fd = next;
    }

private:
    int fd;
};

// One child process with a hard bound on its life: whatever happens, the destructor stops and reaps it.
class Child
{
public:
    Child() = default;
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Runs argv[0] with the given descriptors as its standard streams, in directory cwd.
    bool start(const std::vector<std::string>& argv, int in, int out, int err, const std::string& cwd,
               std::string& error)
    {
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const pid_t parent = ::getpid();
        startTime = Clock::now();
        pid = ::fork();
        if (pid < 0)
        {
            error = std::string("fork failed: ") + std::strerror(errno);
            return false;
        }
        if (pid == 0)
        {
            // Dies with the benchmark, even when the benchmark is killed outright.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                _exit(127);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
                _exit(127);
            ::execv(args[0], args.data());
            _exit(127);
        }
        track(pid, true);
        // A stop signal between fork and track found nothing to kill.
        if (stopSignal != 0)
            ::kill(pid, SIGKILL);
        return true;
    }

    // Waits until the child ends or the deadline passes, then kills it. True when it ended by itself.
    bool wait(Clock::time_point deadline)
    {
        while (pid > 0)
        {
            int st = 0;
            rusage ru{};
            const pid_t r = ::wait4(pid, &st, WNOHANG, &ru);
            if (r == pid)
            {
                reaped(st, ru);
                return true;
            }
            if (r < 0 && errno != EINTR)
            {
                track(pid, false);
                pid = -1;
                return false;
            }
            if (Clock::now() >= deadline)
            {
                kill(SIGKILL);
                return false;
            }
            ::usleep(2000);
        }
        return false;
    }

    // Asks it to end (SIGTERM), and kills it when it has not within three seconds.
    void stop()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        if (!wait(Clock::now() + std::chrono::seconds(3)))
            kill(SIGKILL);
    }

    bool running() const { return pid > 0; }
    int exitStatus() const { return status; }
    double cpuSeconds() const { return cpu; }
    double wallSeconds() const { return wall; }

private:
    void kill(int signal)
    {
        if (pid <= 0)
            return;
        ::kill(pid, signal);
        int st = 0;
        rusage ru{};
        while (::wait4(pid, &st, 0, &ru) < 0 && errno == EINTR)
        {
        }
        reaped(st, ru);
    }

    void reaped(int st, const rusage& ru)
    {
        wall = secondsSince(startTime, Clock::now());
        cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
              static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
        status = st;
        track(pid, false);
        pid = -1;
    }

    pid_t pid = -1;
    int status = 0;
    double cpu = 0.0;
    double wall = 0.0;
    Clock::time_point startTime;
};

struct Options
{
    unsigned requests = 300;
    // 0: 64, or the answer length when that is larger. The budget counts the empty reads of a whole
    // answer, and at 19200 baud the polling loop makes about one per two bytes while an answer flows in,
    // so a 255-byte answer would use up 64 long before its last byte arrived.
    unsigned budget = 0;
    std::string command = "D";
    std::vector<unsigned> lengths{8, 64, 255};
    std::vector<unsigned> delays{0, 5};
    std::string ecusim;
    std::string serialtest;
    bool reference = true;
    bool keep = false;
};

struct Row
{
    unsigned length = 0;
    unsigned delayMs = 0;
    double reported = 0.0; // packetPerSec from serialtest's log
    double steady = 0.0;   // from the times of its progress lines
    double referenceRate = 0.0;
    // Medians over the reference client's answers, in ms: request written until the first answer byte,
    // first until last byte, request written until the last byte.
    double firstByteMs = 0.0;
    double spanMs = 0.0;
    double requestToLastMs = 0.0;
    unsigned received = 0;
    unsigned dropped = 0;
    unsigned emptyReads = 0;
    double cpuSeconds = 0.0;
    double wallSeconds = 0.0;
    double simulatorCpuShare = 0.0;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

unsigned budgetFor(const Options& options, unsigned length)
{
    return options.budget != 0 ? options.budget : std::max(64u, length);
}

std::string directoryOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string ownDirectory()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? directoryOf(std::string(path, static_cast<std::size_t>(n))) : std::string(".");
}

std::string absolutePath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

bool parseList(const char* text, std::vector<unsigned>& out)
{
    out.clear();
    std::string s = text;
    std::string::size_type pos = 0;
    while (pos <= s.size())
    {
        const std::string::size_type comma = std::min(s.find(',', pos), s.size());
        const std::string item = s.substr(pos, comma - pos);
        char* end = nullptr;
        errno = 0;
        const unsigned long v = std::strtoul(item.c_str(), &end, 10);
        if (item.empty() || errno != 0 || *end != '\0' || v > 100000)
            return false;
        out.push_back(static_cast<unsigned>(v));
        pos = comma + 1;
    }
    return !out.empty();
}

bool parseNumber(const char* text, unsigned& out)
{
    std::vector<unsigned> one;
    if (!parseList(text, one) || one.size() != 1)
        return false;
    out = one[0];
    return true;
}

void usage()
{
    std::fputs("Usage: bench_link [options]\n"
               "  --requests N      requests per run (default 300)\n"
               "  --budget N        serialtest's empty-read budget per answer (default: 64, or the\n"
               "                    answer length when that is larger)\n"
               "  --lengths L,...   answer lengths (default 8,64,255)\n"
               "  --delays MS,...   device turnarounds in ms (default 0,5)\n"
               "  --ecusim PATH     the simulator (default: ../tools/ecusim beside this program)\n"
               "  --serialtest PATH the program under test (default: ../app/serialtest)\n"
               "  --no-reference    skip the reference client\n"
               "  --keep            keep the scratch directory with serialtest's logs\n",
               stdout);
}

bool parseOptions(int argc, char** argv, Options& options)
{
    const std::string dir = ownDirectory();
    options.ecusim = dir + "/../tools/ecusim";
    options.serialtest = dir + "/../app/serialtest";
    for (int i = 1; i < argc; ++i)
    {
        const std::string name = argv[i];
        if (name == "--no-reference")
        {
            options.reference = false;
            continue;
        }
        if (name == "--keep")
        {
            options.keep = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        bool ok = true;
        if (name == "--requests")
            ok = parseNumber(value, options.requests) && options.requests >= 2;
        else if (name == "--budget")
            ok = parseNumber(value, options.budget);
        else if (name == "--lengths")
            ok = parseList(value, options.lengths);
        else if (name == "--delays")
            ok = parseList(value, options.delays);
        else if (name == "--ecusim")
            options.ecusim = value;
        else if (name == "--serialtest")
            options.serialtest = value;
        else
            ok = false;
        if (!ok)
            return false;
    }
    return true;
}

// Starts the simulator and reads the device it names on its first line (bounded).
bool startSimulator(Child& sim, const Options& options, unsigned length, unsigned delayMs,
                    const std::string& dir, std::string& device, std::string& error)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
    {
        error = "pipe failed";
        return false;
    }
    Fd readEnd(out[0]);
    Fd writeEnd(out[1]);
    Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    Fd err(::open((dir + "/ecusim.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    const std::vector<std::string> argv = {options.ecusim,
                                           "--baud",
                                           "19200",
                                           "--command",
                                           options.command,
                                           "--length",
                                           std::to_string(length),
                                           "--delay",
                                           std::to_string(delayMs)};
    if (!sim.start(argv, devNull.get(), writeEnd.get(), err.get(), std::string(), error))
        return false;
    writeEnd.reset();

    std::string line;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    while (line.find('\n') == std::string::npos)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{readEnd.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string::size_type nl = line.find('\n');
    if (nl == std::string::npos || nl == 0)
    {
        error = "ecusim did not name its device within 5 s";
        return false;
    }
    device = line.substr(0, nl);
    return true;
}

// The best any client can get from the simulator here: it waits in poll() for every byte and sends the
// next request the moment an answer is complete. Its rate is the ceiling that serialtest is held to.
bool runReference(const std::string& device, const Options& options, unsigned length, Row& row,
                  std::string& error)
{
    Fd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
    {
        error = "reference client cannot open " + device;
        return false;
    }
    termios tio{};
    if (::tcgetattr(fd.get(), &tio) == 0)
    {
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B19200);
        ::cfsetospeed(&tio, B19200);
        ::tcsetattr(fd.get(), TCSANOW, &tio);
    }
    ::tcflush(fd.get(), TCIFLUSH);
    std::vector<char> answer(std::max(length, 1u));
    Clock::time_point first, last;
    std::vector<double> firstByte, span, requestToLast;
    for (unsigned i = 0; i < options.requests; ++i)
    {
        const Clock::time_point written = Clock::now();
        Clock::time_point firstArrived = written;
        if (::write(fd.get(), options.command.data(), options.command.size()) !=
            static_cast<ssize_t>(options.command.size()))
        {
            error = "reference client cannot write";
            return false;
        }
        unsigned got = 0;
        while (got < length)
        {
            pollfd p{fd.get(), POLLIN, 0};
            const int ready = ::poll(&p, 1, 2000);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
            {
                error = "reference client: no answer within 2 s";
                return false;
            }
            const ssize_t n = ::read(fd.get(), answer.data(), length - got);
            if (n > 0 && got == 0)
                firstArrived = Clock::now();
            if (n > 0)
                got += static_cast<unsigned>(n);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            {
                error = "reference client: the device hung up";
                return false;
            }
        }
        last = Clock::now();
        if (i == 0)
            first = last;
        firstByte.push_back(1000.0 * secondsSince(written, firstArrived));
        span.push_back(1000.0 * secondsSince(firstArrived, last));
        requestToLast.push_back(1000.0 * secondsSince(written, last));
    }
    row.referenceRate = (options.requests - 1) / secondsSince(first, last);
    row.firstByteMs = median(firstByte);
    row.spanMs = median(span);
    row.requestToLastMs = median(requestToLast);
    return true;
}

std::string readWholeFile(const std::string& path)
{
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    std::fclose(f);
    return text;
}

// The log file the run left in its directory: serialtest-<date>-<time>.txt.
std::string findLog(const std::string& dir)
{
    std::string found;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return found;
    while (dirent* e = ::readdir(d))
    {
        const std::string name = e->d_name;
        if (name.rfind("serialtest-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".txt")
            found = dir + "/" + name;
    }
    ::closedir(d);
    return found;
}

bool findNumber(const std::string& text, const char* label, double& value)
{
    const std::string::size_type at = text.rfind(label);
    if (at == std::string::npos)
        return false;
    const char* start = text.c_str() + at + std::strlen(label);
    char* end = nullptr;
    value = std::strtod(start, &end);
    return end != start;
}

// Runs serialtest from its own directory (a symlink there, so the log lands there too) with the six
// answers on standard input, timing each progress line as it arrives.
bool runSerialtest(const std::string& device, const Options& options, unsigned requests, unsigned length,
                   unsigned delayMs, const std::string& dir, Row& row, std::string& error)
{
    const std::string program = dir + "/serialtest";
    const std::string target = absolutePath(options.serialtest);
    if (target.empty() || ::symlink(target.c_str(), program.c_str()) != 0)
    {
        error = "cannot link " + options.serialtest + " into " + dir;
        return false;
    }
    // Answers: port, sample count, RT command, RT bytes, time after sending, timeout; then ENTER.
    const std::string answers = device + "\n" + std::to_string(requests) + "\n" + options.command + "\n" +
                                std::to_string(length) + "\n0\n" +
                                std::to_string(budgetFor(options, length)) + "\n\n";
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
    {
        error = "pipe failed";
        return false;
    }
    Fd inRead(in[0]), inWrite(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0)
    {
        error = "pipe failed";
        return false;
    }
    Fd outRead(out[0]), outWrite(out[1]);
    // Far below a pipe's capacity: written whole before the program starts.
    if (::write(inWrite.get(), answers.data(), answers.size()) != static_cast<ssize_t>(answers.size()))
    {
        error = "cannot write the answers";
        return false;
    }
    inWrite.reset();
    Fd err(::open((dir + "/serialtest.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));

    // Generous: every answer may use its whole budget of empty reads, at twice the nominal sleep.
    const double period = (options.command.size() + length) / kBytesPerSecond + delayMs / 1000.0;
    const double bound = 30.0 + 2.0 * requests * (period + budgetFor(options, length) * 0.002 + 0.005);
    Child run;
    if (!run.start({program}, inRead.get(), outWrite.get(), err.get(), dir, error))
        return false;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long long>(bound * 1000.0));
    inRead.reset();
    outWrite.reset();

    // The progress line ends in a carriage return and is flushed at once: its arrival marks the end of
    // one answer.
    std::vector<Clock::time_point> lineTimes;
    lineTimes.reserve(requests);
    bool ended = false;
    while (!ended)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{outRead.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(outRead.get(), buffer, sizeof buffer);
        const Clock::time_point now = Clock::now();
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            ended = true;
            break;
        }
        for (ssize_t k = 0; k < n; ++k)
        {
            if (buffer[k] == '\r')
                lineTimes.push_back(now);
        }
    }
    if (!ended || !run.wait(Clock::now() + std::chrono::seconds(5)))
    {
        run.stop();
        error = "serialtest did not end within " + std::to_string(static_cast<int>(bound)) + " s";
        return false;
    }
    row.cpuSeconds = run.cpuSeconds();
    row.wallSeconds = run.wallSeconds();
    if (!WIFEXITED(run.exitStatus()) || WEXITSTATUS(run.exitStatus()) != 0)
    {
        error = "serialtest ended abnormally";
        return false;
    }

    const std::string log = readWholeFile(findLog(dir));
    double received = 0.0, dropped = 0.0, emptyReads = 0.0;
    if (!findNumber(log, "\tpacketPerSec: ", row.reported) ||
        !findNumber(log, "\treceived RT packet count: ", received) ||
        !findNumber(log, "\tdropped RT packet count: ", dropped) ||
        !findNumber(log, "\tsum of empty read: ", emptyReads))
    {
        error = "no result report in serialtest's log in " + dir;
        return false;
    }
    row.received = static_cast<unsigned>(received);
    row.dropped = static_cast<unsigned>(dropped);
    row.emptyReads = static_cast<unsigned>(emptyReads);
    if (lineTimes.size() >= 2)
        row.steady = (lineTimes.size() - 1) / secondsSince(lineTimes.front(), lineTimes.back());
    return true;
}

void removeTree(const std::string& dir)
{
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (dirent* e = ::readdir(d))
    {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            removeTree(path);
        else
            ::unlink(path.c_str());
    }
    ::closedir(d);
    ::rmdir(dir.c_str());
}

std::string loadAverage()
{
    std::string text = readWholeFile("/proc/loadavg");
    const std::string::size_type cut = text.find(' ', text.find(' ', text.find(' ') + 1) + 1);
    return cut == std::string::npos ? text : text.substr(0, cut);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    {
        usage();
        return 0;
    }
    if (!parseOptions(argc, argv, options))
    {
        usage();
        return 2;
    }
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    char scratchTemplate[] = "/tmp/serialtest-bench.XXXXXX";
    if (::mkdtemp(scratchTemplate) == nullptr)
    {
        std::fprintf(stderr, "bench_link: cannot make a scratch directory\n");
        return 1;
    }
    const std::string scratch = scratchTemplate;

    const unsigned c = static_cast<unsigned>(options.command.size());
    std::printf(
        "Fidelity and cost: serialtest against ecusim --baud 19200, command \"%s\" (%u byte), %u requests "
        "per run, budget %s empty reads; load average before: %s\n\n",
        options.command.c_str(), c, options.requests,
        options.budget != 0 ? std::to_string(options.budget).c_str()
                            : "64 (or the answer length when larger)",
        loadAverage().c_str());
    std::printf(
        "| L bytes | D ms | packetPerSec Hz (serialtest's report) | steady Hz | ideal Hz | ideal+D Hz | "
        "ratio | ratio steady | loss ms/answer | reference Hz | reference loss ms/answer | received/dropped "
        "| "
        "empty reads/answer | CPU us/request | CPU %% of one core | ecusim CPU %% |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    std::fflush(stdout);

    std::vector<Row> rows;
    bool allRan = true;
    double worstCpuShare = 0.0;
    double ratio64 = -1.0;
    for (unsigned length : options.lengths)
    {
        for (unsigned delayMs : options.delays)
        {
            if (stopSignal != 0)
                break;
            const std::string dir = scratch + "/L" + std::to_string(length) + "-D" + std::to_string(delayMs);
            ::mkdir(dir.c_str(), 0755);
            Row row;
            row.length = length;
            row.delayMs = delayMs;
            std::string error, device;
            bool ok;
            {
                Child sim;
                ok = startSimulator(sim, options, length, delayMs, dir, device, error);
                if (ok && options.reference)
                    ok = runReference(device, options, length, row, error);
                if (ok)
                    ok = runSerialtest(device, options, options.requests, length, delayMs, dir, row, error);
                sim.stop();
                row.simulatorCpuShare =
                    sim.wallSeconds() > 0.0 ? 100.0 * sim.cpuSeconds() / sim.wallSeconds() : 0.0;
            }
            if (!ok && stopSignal != 0)
                break;
            if (!ok)
            {
                allRan = false;
                std::printf("| %u | %u | run failed: %s |\n", length, delayMs, error.c_str());
                const std::string simErr = readWholeFile(dir + "/ecusim.err");
                if (!simErr.empty())
                    std::printf("\necusim said: %s\n", simErr.c_str());
                std::fflush(stdout);
                continue;
            }
            const double wire = kBytesPerSecond / (c + length);
            const double withTurnaround = 1.0 / ((c + length) / kBytesPerSecond + delayMs / 1000.0);
            const double idealMs = 1000.0 / withTurnaround;
            // Time each answer took beyond its wire time and the turnaround.
            const double lossMs = row.steady > 0.0 ? 1000.0 / row.steady - idealMs : 0.0;
            const double cpuShare = row.wallSeconds > 0.0 ? 100.0 * row.cpuSeconds / row.wallSeconds : 0.0;
            worstCpuShare = std::max(worstCpuShare, cpuShare);
            const double ratio = row.reported / withTurnaround;
            if (length == 64 && delayMs == 0)
                ratio64 = ratio;
            char reference[64] = "- | -";
            rows.push_back(row);
            if (options.reference)
                std::snprintf(reference, sizeof reference, "%.2f | %.2f", row.referenceRate,
                              1000.0 / row.referenceRate - idealMs);
            std::printf("| %u | %u | %.1f | %.2f | %.2f | %.2f | %.3f | %.3f | %.2f | %s | %u/%u | %.1f | "
                        "%.0f | %.2f | "
                        "%.1f |\n",
                        length, delayMs, row.reported, row.steady, wire, withTurnaround, ratio,
                        row.steady / withTurnaround, lossMs, reference, row.received, row.dropped,
                        static_cast<double>(row.emptyReads) / options.requests,
                        1e6 * row.cpuSeconds / options.requests, cpuShare, row.simulatorCpuShare);
            std::fflush(stdout);
        }
    }

    // Where the reference client's time goes: a real line would deliver the first answer byte two byte
    // times (request and first byte) plus the turnaround after the request, and the rest of the answer
    // one byte time apart.
    if (options.reference && !rows.empty())
    {
        std::printf(
            "\nThe simulator and the pseudo-terminal as the reference client sees them, medians in ms "
            "(nominal: wire time at 19200 baud plus turnaround)\n\n");
        std::printf(
            "| L bytes | D ms | first byte nominal | first byte measured | span nominal | span measured | "
            "request to last byte nominal | measured | excess |\n");
        std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
        for (const Row& r : rows)
        {
            const double byteMs = 1000.0 / kBytesPerSecond;
            const double firstNominal = (c + 1) * byteMs + r.delayMs;
            const double spanNominal = (r.length - 1) * byteMs;
            const double totalNominal = (c + r.length) * byteMs + r.delayMs;
            std::printf("| %u | %u | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %+.3f |\n", r.length,
                        r.delayMs, firstNominal, r.firstByteMs, spanNominal, r.spanMs, totalNominal,
                        r.requestToLastMs, r.requestToLastMs - totalNominal);
        }
    }

    // What a run costs before and after its requests: start-up, dialogue, reports.
    if (stopSignal == 0)
    {
        const std::string dir = scratch + "/startup";
        ::mkdir(dir.c_str(), 0755);
        Row row;
        std::string error, device;
        Child sim;
        if (startSimulator(sim, options, 64, 0, dir, device, error) &&
            runSerialtest(device, options, 0, 64, 0, dir, row, error))
            std::printf(
                "\n- serialtest with 0 requests (start-up, dialogue, reports): %.1f ms CPU in %.1f ms\n",
                1000.0 * row.cpuSeconds, 1000.0 * row.wallSeconds);
        else
            std::printf("\n- serialtest with 0 requests: run failed: %s\n", error.c_str());
    }

    if (stopSignal == 0)
    {
        std::printf("- load average after: %s\n", loadAverage().c_str());
        if (ratio64 >= 0.0)
            std::printf("- target fidelity >= 0.98 (64 bytes, no turnaround): %.3f, %s\n", ratio64,
                        ratio64 >= 0.98 ? "met" : "NOT met");
        std::printf("- target serialtest below 2%% of one core: worst %.2f%%, %s\n", worstCpuShare,
                    worstCpuShare < 2.0 ? "met" : "NOT met");
    }

    if (options.keep)
        std::printf("logs kept in %s\n", scratch.c_str());
    else
        removeTree(scratch);
    if (stopSignal != 0)
    {
        std::fprintf(stderr, "bench_link: interrupted\n");
        return 128 + stopSignal;
    }
    return allRan ? 0 : 1;
}
