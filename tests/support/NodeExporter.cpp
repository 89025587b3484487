/*
 * Runs the exporter as a child process, fetches its metrics page over a plain socket and turns
 * that text into samples a test can query. NodeExporter::start picks a port, launches the process
 * and polls scrape until a page comes; scrape is httpGet on the port that start stored, so it is
 * of use only after start has returned true. A page then goes through parseExposition into
 * samples, and sampleValue looks one up by name and labels. The promtool and Python helpers stand
 * apart from the exporter: they build a shell command and share runCommand, which collects the
 * output and judges the exit status.
 */
#include "tests/support/NodeExporter.h"

#include "tests/support/ChildProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace
{
// A port on 127.0.0.1 that nothing listens on (bound and let go at once).
int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    // The port stays 0 from the zeroed structure, which lets the kernel choose a free one at bind;
    // getsockname then reads back which it was.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    // The port must be let go before the exporter can bind it, so another process can take it in
    // between; start retries for that reason.
    close(fd);
    return bound ? ntohs(address.sin_port) : -1;
}

// What a command wrote on standard output and error, and whether it ended with 0.
bool runCommand(const std::string& command, std::string& out)
{
    // The redirection is added at the end of the text, so in a pipeline or list it covers the last
    // command only.
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return false;
    char buffer[4096];
    std::size_t n = 0;
    // Output is appended, so whatever the caller already had in out stays in front.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    return pclose(pipe) == 0;
}
} // namespace

std::string NodeExporter::program()
{
    return NODE_EXPORTER_PATH;
}

// Only an exporter that started but gave no page is tried again; a missing port or a failed launch
// returns at once. A failed attempt leaves its text in error even when a later one succeeds, so go
// by the return value.
bool NodeExporter::start(const std::string& textfileDir, std::string& error)
{
    // A port taken by something else between freePort and the exporter's start shows as an exporter
    // that ended: another is tried.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        listenPort = freePort();
        if (listenPort < 0)
        {
            error = "no free port on 127.0.0.1";
            return false;
        }
        // Its own messages (a warning about running as root, say) go to a file beside the metrics.
        const std::string log = textfileDir + "/exporter.log";
        Subprocess::Setup setup;
        setup.dieWithParent = true;
        // Truncating on each attempt means the error text quotes the last exporter's messages, not
        // those of earlier attempts.
        const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        setup.err = logFd;
        const bool started = process.start(
            program(),
            {"prometheus-node-exporter", "--web.listen-address=127.0.0.1:" + std::to_string(listenPort),
             "--collector.disable-defaults", "--collector.textfile",
             "--collector.textfile.directory=" + textfileDir, "--log.level=warn"},
            setup, error);
        if (logFd >= 0)
            close(logFd);
        if (!started)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline &&
               !process.waitUntil(std::chrono::steady_clock::now()))
        {
            // A refused connection comes back as an empty page without delay, so the pause below
            // sets the pace of the polling.
            if (!scrape().empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The stop comes before the next attempt because the same process object is used again.
        process.stop();
        error = "the node exporter did not answer on 127.0.0.1:" + std::to_string(listenPort) + ": " +
                readFile(log);
    }
    return false;
}

std::string NodeExporter::scrape() const
{
    return httpGet(listenPort, "/metrics");
}

std::string httpGet(int port, const std::string& path)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Five seconds bound each blocking send or receive, not the whole exchange.
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    std::string response;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        // Without MSG_NOSIGNAL, a peer that had already closed would raise SIGPIPE and by default
        // end the test process.
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
        {
            char buffer[65536];
            ssize_t n = 0;
            // An HTTP/1.0 request without keep-alive has the server close after its answer, so the
            // end of the stream marks the end of the body and no length header is read.
            while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
                response.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    const bool ok =
        response.compare(0, 12, "HTTP/1.0 200") == 0 || response.compare(0, 12, "HTTP/1.1 200") == 0;
    const std::size_t body = response.find("\r\n\r\n");
    return ok && body != std::string::npos ? response.substr(body + 4) : std::string();
}

// For m{a="x",b="y"} 3 99 the name is m, the labels are a=x and b=y, and the value is the text 3;
// the trailing timestamp is dropped. Comment and blank lines give no sample.
std::vector<MetricSample> parseExposition(const std::string& text)
{
    std::vector<MetricSample> samples;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        MetricSample s;
        std::size_t i = line.find_first_of("{ ");
        s.name = line.substr(0, i);
        if (i != std::string::npos && line[i] == '{')
        {
            ++i;
            while (i < line.size() && line[i] != '}')
            {
                const std::size_t eq = line.find('=', i);
                if (eq == std::string::npos)
                    break;
                const std::string key = line.substr(i, eq - i);
                std::string value;
                std::size_t k = eq + 2; // past ="
                for (; k < line.size() && line[k] != '"'; ++k)
                {
                    // A backslash before n gives a line feed; before a quote or another backslash
                    // it gives that character, so an escaped quote does not end the value.
                    if (line[k] == '\\' && k + 1 < line.size())
                    {
                        ++k;
                        value += line[k] == 'n' ? '\n' : line[k];
                    }
                    else
                        value += line[k];
                }
                s.labels[key] = value;
                i = k + 1;
                if (i < line.size() && line[i] == ',')
                    ++i;
            }
            ++i;
        }
        while (i < line.size() && line[i] == ' ')
            ++i;
        // With no further space, find gives npos and the huge count is cut at the line's end, so
        // the value is the rest of the line.
        s.value = i < line.size() ? line.substr(i, line.find(' ', i) - i) : std::string();
        samples.push_back(s);
    }
    return samples;
}

std::optional<double> sampleValue(const std::vector<MetricSample>& samples, const std::string& name,
                                  const std::map<std::string, std::string>& labels)
{
    for (const MetricSample& s : samples)
    {
        if (s.name != name)
            continue;
        // Labels the caller did not name are ignored, so an empty map matches the first sample of
        // that name.
        bool all = true;
        for (const auto& label : labels)
        {
            const auto found = s.labels.find(label.first);
            all = all && found != s.labels.end() && found->second == label.second;
        }
        // strtod also reads +Inf and NaN, which the exposition format allows, but gives 0 for text
        // that is no number.
        if (all)
            return std::strtod(s.value.c_str(), nullptr);
    }
    return std::nullopt;
}

std::string promtoolProgram()
{
    return PROMTOOL_PATH;
}

std::string promtoolCheck(const std::string& path)
{
    std::string out;
    const bool clean = runCommand(promtoolProgram() + " check metrics < '" + path + "'", out);
    // Remarks count as a failure even with exit status 0, and a silent failure gets a fixed text,
    // so an empty result always means a pass.
    return clean && out.empty() ? std::string() : (out.empty() ? std::string("promtool failed") : out);
}

bool runPromtool(const std::string& arguments, std::string& output)
{
    return runCommand(promtoolProgram() + " " + arguments, output);
}

std::string csvReadByPython(const std::string& path)
{
    std::string out;
    // The script sits in single quotes for the shell, so it must use double quotes only. Opening
    // with newline="" leaves line ends inside quoted fields to the csv module. Strict parsing
    // raises on malformed input, Python then exits nonzero, and the traceback gathered in out is
    // dropped for an empty string.
    const std::string command = std::string(SCHEMA_PYTHON) +
                                " -c 'import csv, json, sys\n"
                                "with open(sys.argv[1], newline=\"\") as f:\n"
                                "    r = csv.DictReader(f, strict=True)\n"
                                "    rows = list(r)\n"
                                "print(json.dumps({\"header\": r.fieldnames, \"rows\": rows}))' '" +
                                path + "'";
    return runCommand(command, out) ? out : std::string();
}
