// bench_main.cpp - qn_bench: every class of the suite against the container a C++
// programmer would pick, side by side.
//
//   bench/sweep.py build/bench/bench/qn_bench --out R.json     the whole sweep (make bench)
//   ... --benchmark_filter='^BitArray/'                          one class
//   QN_BENCH_QUICK=1 ...                                         two sizes, one repetition
// The sweep runs each class and size in a process of its own and prints the ratio table;
// qn_bench alone runs whatever its filter picks in one process. Google Benchmark's own
// flags apply and override the defaults below (five repetitions of at least 0.025 s each;
// the console shows their aggregates, the JSON every repetition too). QN_BENCH_CLOCK=wall
// times the wall clock instead of the thread's CPU time.
#include "bench_support.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The console shows the aggregates of a repeated benchmark and every single run; the JSON
// file keeps every repetition, which bench/sweep.py pairs into the ratios and their spread.
class RepetitionsReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        std::vector<Run> shown;
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1 || run.error_occurred) shown.push_back(run);
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }
};

bool Given(const std::vector<char *> &args, const char *flag) {
    const size_t len = std::strlen(flag);
    return std::any_of(args.begin(), args.end(), [&](const char *a) { return std::strncmp(a, flag, len) == 0; });
}

}  // namespace

int main(int argc, char **argv) {
    // Each batch is timed by hand and long enough for the clock, so short runs are steady;
    // the repetitions give the medians the ratios are taken from.
    std::vector<char *> args(argv, argv + argc);
    static char minTime[] = "--benchmark_min_time=0.025";
    static char quickMinTime[] = "--benchmark_min_time=0.01";
    static char repetitions[] = "--benchmark_repetitions=5";
    std::vector<char *> defaults;
    if (!Given(args, "--benchmark_min_time")) defaults.push_back(qnbench::QuickMode() ? quickMinTime : minTime);
    if (!Given(args, "--benchmark_repetitions") && !qnbench::QuickMode()) defaults.push_back(repetitions);
    args.insert(args.begin() + 1, defaults.begin(), defaults.end());
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    if (!qnbench::StartHost()) {
        qnbench::StopHost();
        return 1;
    }
    qnbench::RegisterArrayBenchmarks();
    qnbench::RegisterKeyedBenchmarks();
    qnbench::RegisterFloodingBenchmarks();
    qnbench::RegisterAvlTreeBenchmarks();
    qnbench::RegisterObjectSetBenchmarks();
    qnbench::RegisterBitArrayBenchmarks();
    qnbench::RegisterQueueStackBenchmarks();
    qnbench::RegisterTokenizerBenchmarks();

    benchmark::AddCustomContext("qn_clock", qnbench::WallClock() ? "wall clock" : "thread CPU time");
    RepetitionsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    qnbench::StopHost();
    return 0;
}
