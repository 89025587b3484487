#include "util/Math.h"
#include "util/MathInternal.h"

#include <wx/init.h>
#include <wx/log.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Resamples a 1024 x 1024 table onto 1024 x 1024 new points on ascending axes, once with the binary
// search that ascending axes allow and once with the linear scan, and prints how many times faster
// the first is.
namespace
{

const int kPoints = 1024;

struct Fixture
{
    ArrayOfDoubles oldX, oldY, newX, newY;
    std::vector<double> table;

    Fixture()
    {
        for (int i = 0; i < kPoints; ++i)
        {
            oldX.Add(i * 0.5);
            oldY.Add(i * 2.0 - 1000.0);
            // Between the old points, on them, and a few beyond either end.
            newX.Add(-2.0 + i * (515.0 / (kPoints - 1)));
            newY.Add(-1010.0 + i * 2.0);
        }
        table.resize(static_cast<size_t>(kPoints) * kPoints);
        for (size_t k = 0; k < table.size(); ++k)
            table[k] = static_cast<double>(k % 9973) * 0.25;
    }
};

void resample(benchmark::State& state, MathInternal::AxisSearch search)
{
    static const Fixture fixture;
    std::vector<double> table;
    // One log line per row would otherwise be measured along with the arithmetic.
    wxLogNull quiet;
    for (auto _ : state)
    {
        state.PauseTiming();
        table = fixture.table;
        state.ResumeTiming();
        const bool ok = MathInternal::resample2D(fixture.oldX, fixture.oldY, fixture.newX, fixture.newY,
                                                 table.data(), search);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(table.data());
        if (!ok)
            state.SkipWithError("resample2D failed");
    }
}

void BM_Resample1024_BinarySearch(benchmark::State& state)
{
    resample(state, MathInternal::AxisSearch::Automatic);
}

void BM_Resample1024_LinearScan(benchmark::State& state)
{
    resample(state, MathInternal::AxisSearch::LinearScan);
}

BENCHMARK(BM_Resample1024_BinarySearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resample1024_LinearScan)->Unit(benchmark::kMillisecond);

// The usual console output, keeping each run's time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // With repetitions the mean, which comes after the single runs, is the one kept.
        for (const Run& run : runs)
            if (!run.error_occurred && (run.run_type == Run::RT_Iteration ||
                                        (run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean")))
            {
                realTime[run.run_name.function_name] = run.GetAdjustedRealTime();
                cpuTime[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> realTime;
    std::map<std::string, double> cpuTime;
};

} // namespace

int main(int argc, char** argv)
{
    wxInitializer initializer;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // The machine may be shared: CPU time is the steadier of the two.
    const char* const binary = "BM_Resample1024_BinarySearch";
    const char* const linear = "BM_Resample1024_LinearScan";
    if (reporter.cpuTime.count(binary) && reporter.cpuTime.count(linear) && reporter.cpuTime[binary] > 0 &&
        reporter.realTime[binary] > 0)
        std::printf("linear scan / binary search: %.1f times (CPU time), %.1f times (real time)\n",
                    reporter.cpuTime[linear] / reporter.cpuTime[binary],
                    reporter.realTime[linear] / reporter.realTime[binary]);
    return 0;
}
