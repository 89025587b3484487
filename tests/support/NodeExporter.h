#pragma once

#include "tools/support/Subprocess.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// Debian's prometheus-node-exporter as a child process on 127.0.0.1 at a free port, with only its
// textfile collector, reading the .prom files of one folder: how a site's Prometheus gets a bench's
// figures. Stopped by its own pid when the object goes.
class NodeExporter
{
public:
    // The exporter's path, empty where it is not installed (the tests that need it skip then).
    static std::string program();

    // Starts it and waits (up to ten seconds) until it answers; false with why when it does not.
    bool start(const std::string& textfileDir, std::string& error);
    // The page of /metrics, empty when no answer with status 200 came.
    std::string scrape() const;
    void stop() { process.stop(); }
    bool running() const { return process.running(); }
    int port() const { return listenPort; }

private:
    Subprocess process;
    int listenPort = -1;
};

// GET path from 127.0.0.1:port over HTTP/1.0: the body, or empty when no answer with status 200 came.
std::string httpGet(int port, const std::string& path);

// One sample of a Prometheus text exposition: its name, its labels (unescaped), its value as written.
struct MetricSample
{
    std::string name;
    std::map<std::string, std::string> labels;
    std::string value;
};

std::vector<MetricSample> parseExposition(const std::string& text);

// The value of the first sample of that name whose labels include those given; empty when none.
std::optional<double> sampleValue(const std::vector<MetricSample>& samples, const std::string& name,
                                  const std::map<std::string, std::string>& labels = {});

// promtool's lint of a metrics file ("promtool check metrics", Debian's prometheus package): empty when
// it found nothing, else what it said. promtoolProgram() is empty where it is not installed.
std::string promtoolProgram();
std::string promtoolCheck(const std::string& path);
// promtool with those arguments (in the shell's words): true when it ended with 0; output has all it said.
bool runPromtool(const std::string& arguments, std::string& output);

// A CSV file as Python's csv module reads it (csv.DictReader, strict), as JSON text:
// {"header": [names], "rows": [{name: value}]}; empty when Python could not read it.
std::string csvReadByPython(const std::string& path);
