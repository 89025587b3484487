// The metrics for Prometheus: the exposition text, accepted by promtool, and scraped from Debian's node
// exporter reading the file through its textfile collector, as a site's Prometheus would.
#include "app/export/Metrics.h"
#include "chart/LatencyHistogram.h"
#include "serial/PortInfo.h"
#include "tests/support/ChildProcess.h"
#include "tools/support/Subprocess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
MetricsFigures running(const LatencyHistogram& times)
{
    MetricsFigures f;
    f.port = "/dev/ttyUSB0";
    f.adapter = "0403:6001 FT232R USB UART";
    f.label = "bench \"3\"\\a";
    f.up = true;
    f.requests = 300;
    f.answers = 295;
    f.dropped = 5;
    f.outOfStep = 2;
    f.lineErrorsCounted = true;
    f.lineErrors.frame = 4;
    f.lineErrors.bufferOverrun = 1;
    f.outages = 1;
    f.outageSec = 0.617;
    f.interval = true;
    f.intervalAnswersPerSec = 29.5;
    f.intervalShareApplies = true;
    f.intervalShare = 0.9145;
    f.answerTimes = &times;
    return f;
}

// The port gone: counters stay, the interval's figures go.
MetricsFigures down(const LatencyHistogram& times)
{
    MetricsFigures f = running(times);
    f.up = false;
    f.outages = 2;
    f.outageSec = 3.25;
    return f;
}

LatencyHistogram someTimes()
{
    LatencyHistogram times;
    times.add(900, 10);    // 0.9 ms
    times.add(34000, 280); // 34 ms
    times.add(45000, 4);   // 45 ms
    times.add(1500000, 1); // 1.5 s
    return times;
}

// One sample of an exposition: its name, its labels (as written), its value.
struct Sample
{
    std::string name;
    std::map<std::string, std::string> labels;
    std::string value;
};

// The samples of an exposition text; label values are unescaped.
std::vector<Sample> samplesOf(const std::string& text)
{
    std::vector<Sample> samples;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        Sample s;
        std::size_t i = line.find_first_of("{ ");
        s.name = line.substr(0, i);
        if (i != std::string::npos && line[i] == '{')
        {
            ++i;
            while (i < line.size() && line[i] != '}')
            {
                const std::size_t eq = line.find('=', i);
                const std::string key = line.substr(i, eq - i);
                std::string value;
                std::size_t k = eq + 2; // past ="
                for (; k < line.size() && line[k] != '"'; ++k)
                {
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
        s.value = line.substr(i, line.find(' ', i) - i);
        samples.push_back(s);
    }
    return samples;
}

// The value of the one sample of that name whose labels include those given; empty when none.
std::optional<double> valueOf(const std::vector<Sample>& samples, const std::string& name,
                              const std::map<std::string, std::string>& labels = {})
{
    for (const Sample& s : samples)
    {
        if (s.name != name)
            continue;
        bool all = true;
        for (const auto& label : labels)
            all = all && s.labels.count(label.first) != 0 && s.labels.at(label.first) == label.second;
        if (all)
            return std::strtod(s.value.c_str(), nullptr);
    }
    return std::nullopt;
}

// The series every exposition of the figures holds, by value.
void expectCounters(const std::vector<Sample>& samples, const MetricsFigures& f)
{
    const std::map<std::string, std::string> labels = {
        {"port", f.port}, {"adapter", f.adapter}, {"label", f.label}};
    EXPECT_EQ(valueOf(samples, "serialtest_up", labels), f.up ? 1.0 : 0.0);
    EXPECT_EQ(valueOf(samples, "serialtest_requests_total", labels), 300.0);
    EXPECT_EQ(valueOf(samples, "serialtest_answers_total", labels), 295.0);
    EXPECT_EQ(valueOf(samples, "serialtest_dropped_answers_total", labels), 5.0);
    EXPECT_EQ(valueOf(samples, "serialtest_out_of_step_requests_total", labels), 2.0);
    EXPECT_EQ(valueOf(samples, "serialtest_line_errors_total", {{"kind", "frame"}, {"port", f.port}}), 4.0);
    EXPECT_EQ(valueOf(samples, "serialtest_line_errors_total", {{"kind", "overrun"}}), 0.0);
    EXPECT_EQ(valueOf(samples, "serialtest_line_errors_total", {{"kind", "buffer_overrun"}}), 1.0);
    EXPECT_EQ(valueOf(samples, "serialtest_outages_total", labels), static_cast<double>(f.outages));
    EXPECT_EQ(valueOf(samples, "serialtest_outage_seconds_total", labels), f.outageSec);
    // The histogram, cumulative in seconds.
    const std::string bucket = "serialtest_answer_time_seconds_bucket";
    EXPECT_EQ(valueOf(samples, bucket, {{"le", "0.001"}}), 10.0);
    EXPECT_EQ(valueOf(samples, bucket, {{"le", "0.03"}}), 10.0);
    EXPECT_EQ(valueOf(samples, bucket, {{"le", "0.04"}}), 290.0);
    EXPECT_EQ(valueOf(samples, bucket, {{"le", "0.05"}}), 294.0);
    EXPECT_EQ(valueOf(samples, bucket, {{"le", "1"}}), 294.0);
    EXPECT_EQ(valueOf(samples, bucket, {{"le", "2"}}), 295.0);
    EXPECT_EQ(valueOf(samples, bucket, {{"le", "+Inf"}}), 295.0);
    EXPECT_EQ(valueOf(samples, "serialtest_answer_time_seconds_count", labels), 295.0);
    const std::optional<double> sum = valueOf(samples, "serialtest_answer_time_seconds_sum", labels);
    ASSERT_TRUE(sum.has_value());
    EXPECT_NEAR(*sum, 10 * 0.0009 + 280 * 0.034 + 4 * 0.045 + 1.5, 1e-6);
}

std::string run(const std::string& command)
{
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "cannot run " + command;
    std::string out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int status = pclose(pipe);
    return status == 0 ? std::string() : "status " + std::to_string(status) + ": " + out;
}
} // namespace

TEST(MetricsTest, TheTextHoldsEverySeriesWithItsLabelsAndValues)
{
    const LatencyHistogram times = someTimes();
    const MetricsFigures f = running(times);
    const std::string text = metricsText(f);
    const std::vector<Sample> samples = samplesOf(text);
    expectCounters(samples, f);
    EXPECT_EQ(valueOf(samples, "serialtest_interval_answers_per_second"), 29.5);
    EXPECT_EQ(valueOf(samples, "serialtest_interval_wire_limit_ratio"), 0.9145);
    EXPECT_NE(text.find("label=\"bench \\\"3\\\"\\\\a\""), std::string::npos) << text;
    EXPECT_NE(text.find("# TYPE serialtest_answer_time_seconds histogram\n"), std::string::npos);
    EXPECT_NE(text.find("# TYPE serialtest_answers_total counter\n"), std::string::npos);
}

TEST(MetricsTest, WhileThePortIsGoneThereAreNoIntervalFiguresAndUpIsZero)
{
    const LatencyHistogram times = someTimes();
    const std::vector<Sample> samples = samplesOf(metricsText(down(times)));
    expectCounters(samples, down(times));
    EXPECT_FALSE(valueOf(samples, "serialtest_interval_answers_per_second").has_value());
    EXPECT_FALSE(valueOf(samples, "serialtest_interval_wire_limit_ratio").has_value());
}

TEST(MetricsTest, LeavesOutWhatIsNotKnownRatherThanWriteZero)
{
    MetricsFigures f;
    f.port = "/dev/pts/\xFF"; // not UTF-8: written with U+FFFD
    f.interval = true;
    f.intervalAnswersPerSec = 1000;
    f.intervalShareApplies = false; // a pseudo-terminal
    const std::string text = metricsText(f);
    const std::vector<Sample> samples = samplesOf(text);
    EXPECT_EQ(valueOf(samples, "serialtest_up", {{"port", "/dev/pts/\xEF\xBF\xBD"}}), 1.0);
    EXPECT_EQ(text.find("adapter="), std::string::npos);
    EXPECT_EQ(text.find("label="), std::string::npos);
    EXPECT_EQ(text.find("serialtest_line_errors_total"), std::string::npos);
    EXPECT_EQ(text.find("serialtest_interval_wire_limit_ratio"), std::string::npos);
    EXPECT_EQ(valueOf(samples, "serialtest_interval_answers_per_second"), 1000.0);
    EXPECT_EQ(valueOf(samples, "serialtest_answer_time_seconds_bucket", {{"le", "+Inf"}}), 0.0);
    EXPECT_EQ(valueOf(samples, "serialtest_answer_time_seconds_count"), 0.0);

    PortInfo usb;
    usb.driver = "ftdi_sio";
    usb.vendorId = "0403";
    usb.productId = "6001";
    usb.product = "FT232R USB UART";
    EXPECT_EQ(adapterLabel(usb), "0403:6001 FT232R USB UART");
    PortInfo uart;
    uart.driver = "serial8250";
    EXPECT_EQ(adapterLabel(uart), "serial8250");
    EXPECT_EQ(adapterLabel(PortInfo()), "");
}

TEST(MetricsTest, TheFileIsReplacedWholeAndAFailureIsSaidOnce)
{
    const TempDir dir;
    const LatencyHistogram times = someTimes();
    MetricsFile file(dir.path() + "/serialtest.prom");
    EXPECT_EQ(file.update(running(times)), OutputWrite::Written);
    EXPECT_EQ(file.update(down(times)), OutputWrite::Written);
    EXPECT_EQ(readFile(dir.path() + "/serialtest.prom"), metricsText(down(times)));
    EXPECT_FALSE(file.lost());

    MetricsFile nowhere(dir.path() + "/gone/serialtest.prom");
    EXPECT_EQ(nowhere.update(running(times)), OutputWrite::JustFailed);
    EXPECT_EQ(nowhere.update(running(times)), OutputWrite::AlreadyFailed);
    EXPECT_TRUE(nowhere.lost());
    EXPECT_FALSE(nowhere.reason().empty());
}

TEST(MetricsTest, PromtoolAcceptsTheFile)
{
    if (std::string(PROMTOOL_PATH).empty())
        GTEST_SKIP() << "promtool not found (scripts/setup installs Debian's prometheus package)";
    const TempDir dir;
    const LatencyHistogram times = someTimes();
    const LatencyHistogram none;
    MetricsFigures empty;
    empty.port = "/dev/ttyACM0";
    empty.answerTimes = &none;
    const MetricsFigures cases[] = {running(times), down(times), empty};
    for (const MetricsFigures& f : cases)
    {
        const std::string path = dir.path() + "/serialtest.prom";
        MetricsFile file(path);
        ASSERT_EQ(file.update(f), OutputWrite::Written);
        // promtool says nothing and ends with 0 when it finds no problem, lint warnings included.
        EXPECT_EQ(run(std::string(PROMTOOL_PATH) + " check metrics < " + path + " 2>&1"), "")
            << readFile(path);
    }
}

namespace
{
// A port on 127.0.0.1 that nothing listens on (bound and let go at once).
int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    close(fd);
    return bound ? ntohs(address.sin_port) : -1;
}

// GET path from 127.0.0.1:port over HTTP/1.0; the body, or empty when no answer with status 200 came.
std::string httpGet(int port, const std::string& path)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string response;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
        {
            char buffer[65536];
            ssize_t n = 0;
            while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
                response.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    const std::size_t body = response.find("\r\n\r\n");
    if (response.compare(0, 12, "HTTP/1.0 200") != 0 && response.compare(0, 12, "HTTP/1.1 200") != 0)
        return std::string();
    return body == std::string::npos ? std::string() : response.substr(body + 4);
}

// The exporter's page once it answers, within ten seconds; empty when it never did.
std::string scrapeWhenUp(int port, Subprocess& exporter)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && exporter.running())
    {
        const std::string page = httpGet(port, "/metrics");
        if (!page.empty())
            return page;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::string();
}
} // namespace

TEST(MetricsTest, TheNodeExportersTextfileCollectorServesTheRunsSeries)
{
    if (std::string(NODE_EXPORTER_PATH).empty())
        GTEST_SKIP() << "prometheus-node-exporter not found (scripts/setup installs it)";
    const TempDir dir;
    const LatencyHistogram times = someTimes();
    MetricsFile file(dir.path() + "/serialtest.prom");
    ASSERT_EQ(file.update(running(times)), OutputWrite::Written);

    // A port taken by something else between freePort and the exporter's start shows as an exporter
    // that ended: try another.
    Subprocess exporter;
    int port = -1;
    std::string page;
    for (int attempt = 0; attempt < 3 && page.empty(); ++attempt)
    {
        port = freePort();
        ASSERT_GT(port, 0);
        Subprocess::Setup setup;
        setup.dieWithParent = true;
        // Its own messages (a warning about running as root, say) go to a file, not into the test's.
        const std::string log = dir.path() + "/exporter.log";
        const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        setup.err = logFd;
        std::string error;
        ASSERT_TRUE(exporter.start(NODE_EXPORTER_PATH,
                                   {"prometheus-node-exporter",
                                    "--web.listen-address=127.0.0.1:" + std::to_string(port),
                                    "--collector.disable-defaults", "--collector.textfile",
                                    "--collector.textfile.directory=" + dir.path(), "--log.level=warn"},
                                   setup, error))
            << error;
        if (logFd >= 0)
            close(logFd);
        page = scrapeWhenUp(port, exporter);
        if (page.empty())
            exporter.stop();
    }
    ASSERT_FALSE(page.empty()) << "the node exporter did not answer on 127.0.0.1: "
                               << readFile(dir.path() + "/exporter.log");
    std::vector<Sample> samples = samplesOf(page);
    // The collector read the file without complaint, and serves it as written.
    EXPECT_EQ(valueOf(samples, "node_textfile_scrape_error"), 0.0) << page;
    expectCounters(samples, running(times));
    EXPECT_EQ(valueOf(samples, "serialtest_interval_answers_per_second"), 29.5);

    // The port goes: the next rewrite has up 0 and no interval figures, and the very next scrape has it.
    ASSERT_EQ(file.update(down(times)), OutputWrite::Written);
    page = httpGet(port, "/metrics");
    samples = samplesOf(page);
    EXPECT_EQ(valueOf(samples, "node_textfile_scrape_error"), 0.0) << page;
    expectCounters(samples, down(times));
    EXPECT_FALSE(valueOf(samples, "serialtest_interval_answers_per_second").has_value()) << page;

    // The exporter is stopped by its own pid.
    exporter.stop();
    EXPECT_FALSE(exporter.running());
}
