// bench_main.cpp - qn_bench: every class of the suite against the container a C++
// programmer would pick, side by side, with the ratio table at the end of the run.
//
//   build/bench/bench/qn_bench                                  the whole sweep (make bench)
//   build/bench/bench/qn_bench --benchmark_filter='^BitArray/'  one class
//   QN_BENCH_QUICK=1 build/bench/bench/qn_bench                 two sizes, one repetition
// Google Benchmark's own flags apply and override the defaults below (five repetitions of
// at least 0.025 s each, aggregates only). The ratios come from the medians of this run.
#include "bench_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using qnbench::CaseInfo;

// A side whose repetitions spread more than this (coefficient of variation of the time
// per call) marks its row as noisy.
constexpr double kNoisyCv = 0.10;

struct Result {
    double nsPerCall = NAN;
    double cv = NAN;  // spread of the repetitions' times per call, when there were several
    std::map<std::string, double> counters;  // of the median (or of the only run)
    bool fromMedian = false;
    bool failed = false;
    std::string error;
};

std::string Duration(double ns) {
    char buf[32];
    if (std::isnan(ns)) return "-";
    if (ns < 1e3) {
        std::snprintf(buf, sizeof buf, "%.1f ns", ns);
    } else if (ns < 1e6) {
        std::snprintf(buf, sizeof buf, "%.2f us", ns / 1e3);
    } else if (ns < 1e9) {
        std::snprintf(buf, sizeof buf, "%.2f ms", ns / 1e6);
    } else {
        std::snprintf(buf, sizeof buf, "%.2f s", ns / 1e9);
    }
    return buf;
}

// Prints the usual console lines and keeps each benchmark's median time per call.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            Result &r = results_[run.run_name.function_name];
            if (run.error_occurred) {
                r.failed = true;
                r.error = run.error_message;
                continue;
            }
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "cv") {
                auto cv = run.counters.find("ns_op");
                if (cv != run.counters.end()) r.cv = cv->second.value;
                continue;
            }
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!(median || (run.run_type == Run::RT_Iteration && !r.fromMedian))) continue;
            r.fromMedian = median;
            for (const auto &[name, counter] : run.counters) r.counters[name] = counter.value;
            auto ns = run.counters.find("ns_op");
            if (ns != run.counters.end()) r.nsPerCall = ns->second.value;
        }
    }

    void PrintSummary(const std::vector<std::string> &order) const {
        struct Row {
            const CaseInfo *suiteCase;
            const CaseInfo *peerCase;
            const Result *suite;
            const Result *peer;
        };
        auto noisyRow = [](const Row &row) { return Noisy(*row.suite) || Noisy(*row.peer); };
        auto key = [](const CaseInfo &c) { return c.className + "/" + c.operation + "/" + std::to_string(c.size); };
        std::map<std::string, std::pair<const CaseInfo *, const Result *>> suiteOf;
        for (const std::string &name : order) {
            const CaseInfo *c = qnbench::FindCase(name);
            auto it = results_.find(name);
            if (c != nullptr && c->side == qnbench::kSuite && it != results_.end()) suiteOf[key(*c)] = {c, &it->second};
        }
        std::vector<Row> times, bytes;
        for (const std::string &name : order) {
            const CaseInfo *c = qnbench::FindCase(name);
            auto it = results_.find(name);
            if (c == nullptr || c->side == qnbench::kSuite || it == results_.end()) continue;
            auto s = suiteOf.find(key(*c));
            if (s == suiteOf.end()) continue;
            Row row{s->second.first, c, s->second.second, &it->second};
            (c->operation.rfind("Memory", 0) == 0 ? bytes : times).push_back(row);
        }
        // Rows follow the suite's registration order, peers in their own order.
        std::map<const CaseInfo *, size_t> place;
        for (size_t i = 0; i < order.size(); ++i) place[qnbench::FindCase(order[i])] = i;
        auto byPlace = [&](const Row &a, const Row &b) { return place[a.suiteCase] < place[b.suiteCase]; };
        std::stable_sort(times.begin(), times.end(), byPlace);
        if (times.empty() && bytes.empty()) return;

        std::printf("\nTime per method call, median of the repetitions; ratio = suite / peer; ~ marks a noisy row\n"
                    "(one side's repetitions spread more than %.0f%%)\n\n", kNoisyCv * 100);
        std::printf("%-24s %-26s %9s %12s  %-26s %12s %8s\n", "class", "operation", "size", "suite", "peer",
                    "peer time", "ratio");
        std::string lastClass;
        std::vector<std::pair<double, const Row *>> behind;
        for (const Row &row : times) {
            if (row.peerCase->className != lastClass && !lastClass.empty()) std::printf("\n");
            lastClass = row.peerCase->className;
            const double ratio = row.suite->failed || row.peer->failed ? NAN : row.suite->nsPerCall / row.peer->nsPerCall;
            char text[16] = "-";
            if (!std::isnan(ratio)) {
                std::snprintf(text, sizeof text, "%.2f%s", ratio, noisyRow(row) ? "~" : " ");
                behind.emplace_back(ratio, &row);
            }
            std::printf("%-24s %-26s %9lld %12s  %-26s %12s %8s\n", row.peerCase->className.c_str(),
                        row.peerCase->operation.c_str(), static_cast<long long>(row.peerCase->size),
                        row.suite->failed ? "failed" : Duration(row.suite->nsPerCall).c_str(),
                        row.peerCase->side.c_str(), row.peer->failed ? "failed" : Duration(row.peer->nsPerCall).c_str(),
                        text);
        }
        for (const Row &row : times) {
            for (const auto &[r, side] : {std::pair{row.suite, std::string(qnbench::kSuite)}, std::pair{row.peer, row.peerCase->side}}) {
                if (r->failed) {
                    std::printf("not measured: %s %s %lld (%s): %s\n", row.peerCase->className.c_str(),
                                row.peerCase->operation.c_str(), static_cast<long long>(row.peerCase->size),
                                side.c_str(), r->error.c_str());
                }
            }
        }

        if (!bytes.empty()) {
            std::printf("\nBytes per element of a full instance (module blocks against the peer's blocks)\n\n");
            std::printf("%-24s %-26s %9s %12s  %-26s %12s %8s\n", "class", "operation", "size", "suite", "peer",
                        "peer bytes", "ratio");
            for (const Row &row : bytes) {
                auto get = [](const Result *r) {
                    auto it = r->counters.find("bytes_per_element");
                    return it == r->counters.end() ? NAN : it->second;
                };
                const double s = get(row.suite), p = get(row.peer);
                std::printf("%-24s %-26s %9lld %12.1f  %-26s %12.1f %8.2f\n", row.peerCase->className.c_str(),
                            row.peerCase->operation.c_str(), static_cast<long long>(row.peerCase->size), s,
                            row.peerCase->side.c_str(), p, s / p);
            }
            if (!qnbench::ModuleHeapConnected()) {
                std::printf("(the modules were not built with the bench heap: their bytes read 0)\n");
            }
        }

        std::sort(behind.begin(), behind.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        std::printf("\nFurthest behind their peer:\n");
        for (size_t i = 0; i < behind.size() && i < 10; ++i) {
            const Row &row = *behind[i].second;
            std::printf("  %5.1fx  %s %s, size %lld, against %s%s\n", behind[i].first, row.peerCase->className.c_str(),
                        row.peerCase->operation.c_str(), static_cast<long long>(row.peerCase->size),
                        row.peerCase->side.c_str(), noisyRow(row) ? " (noisy)" : "");
        }
    }

private:
    static bool Noisy(const Result &r) { return !std::isnan(r.cv) && r.cv > kNoisyCv; }

    std::map<std::string, Result> results_;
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
    static char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    std::vector<char *> defaults;
    if (!Given(args, "--benchmark_min_time")) defaults.push_back(qnbench::QuickMode() ? quickMinTime : minTime);
    if (!Given(args, "--benchmark_repetitions") && !qnbench::QuickMode()) defaults.push_back(repetitions);
    if (!Given(args, "--benchmark_report_aggregates_only") && !Given(args, "--benchmark_display_aggregates_only")) {
        defaults.push_back(aggregatesOnly);
    }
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

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary(qnbench::RegistrationOrder());
    // Where the run's time went, to keep `make bench` short.
    std::vector<std::pair<double, std::string>> walls;
    double total = 0;
    for (const auto &[name, seconds] : qnbench::WallSeconds()) {
        walls.emplace_back(seconds, name);
        total += seconds;
    }
    std::sort(walls.rbegin(), walls.rend());
    if (!walls.empty()) std::printf("\nWall time %.0f s; the longest benchmarks:\n", total);
    for (size_t i = 0; i < walls.size() && i < 8; ++i) std::printf("  %6.1f s  %s\n", walls[i].first, walls[i].second.c_str());
    benchmark::Shutdown();
    qnbench::StopHost();
    return 0;
}
