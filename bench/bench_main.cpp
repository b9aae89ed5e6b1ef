// bench_main.cpp - qn_bench: every class of the suite against the container a C++
// programmer would pick, side by side, with a summary table at the end of the run.
//
//   build/bench/bench/qn_bench                                  the whole sweep (make bench)
//   build/bench/bench/qn_bench --benchmark_filter='^BitArray/'  one class
// Google Benchmark's own flags apply; --benchmark_min_time overrides the short default.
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

struct Result {
    double nsPerCall = 0;
    bool fromMean = false;
    bool failed = false;
    std::string error;
};

std::string Duration(double ns) {
    char buf[32];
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

// Prints the usual console lines and keeps each benchmark's time per call for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const std::string name = run.run_name.function_name;
            Result &r = results_[name];
            if (run.error_occurred) {
                r.failed = true;
                r.error = run.error_message;
                continue;
            }
            auto counter = run.counters.find("ns_op");
            if (counter == run.counters.end()) continue;
            const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            if (run.run_type == Run::RT_Iteration && !r.fromMean) {
                r.nsPerCall = counter->second.value;
            } else if (mean) {
                r.nsPerCall = counter->second.value;
                r.fromMean = true;
            }
        }
    }

    void PrintSummary(const std::vector<std::string> &order) const {
        struct Row {
            const CaseInfo *peer;
            const Result *suite;
            const Result *other;
            double ratio;
        };
        std::map<std::string, const Result *> suiteOf;  // class/operation/size -> suite result
        auto key = [](const CaseInfo &c) { return c.className + "/" + c.operation + "/" + std::to_string(c.size); };
        for (const std::string &name : order) {
            const CaseInfo *c = qnbench::FindCase(name);
            auto it = results_.find(name);
            if (c != nullptr && c->side == qnbench::kSuite && it != results_.end()) suiteOf[key(*c)] = &it->second;
        }
        std::vector<Row> rows;
        std::map<const Result *, size_t> suitePlace;  // rows follow the order of their suite benchmarks
        for (size_t i = 0; i < order.size(); ++i) {
            auto it = results_.find(order[i]);
            if (it != results_.end()) suitePlace.emplace(&it->second, i);
        }
        for (const std::string &name : order) {
            const CaseInfo *c = qnbench::FindCase(name);
            auto it = results_.find(name);
            if (c == nullptr || c->side == qnbench::kSuite || it == results_.end()) continue;
            auto s = suiteOf.find(key(*c));
            if (s == suiteOf.end()) continue;
            const Result *suite = s->second, *peer = &it->second;
            double ratio = (suite->failed || peer->failed || peer->nsPerCall <= 0) ? NAN : suite->nsPerCall / peer->nsPerCall;
            rows.push_back({c, suite, peer, ratio});
        }
        if (rows.empty()) return;
        std::stable_sort(rows.begin(), rows.end(), [&](const Row &a, const Row &b) {
            return suitePlace[a.suite] < suitePlace[b.suite];
        });

        std::printf("\nSummary: time per method call, suite against peer (ratio = suite / peer)\n\n");
        std::printf("%-24s %-26s %9s %12s  %-26s %12s %8s\n", "class", "operation", "size", "suite", "peer", "peer time",
                    "ratio");
        std::string lastClass;
        for (const Row &row : rows) {
            if (row.peer->className != lastClass && !lastClass.empty()) std::printf("\n");
            lastClass = row.peer->className;
            std::string suite = row.suite->failed ? "failed" : Duration(row.suite->nsPerCall);
            std::string peer = row.other->failed ? "failed" : Duration(row.other->nsPerCall);
            char ratio[16] = "-";
            if (!std::isnan(row.ratio)) std::snprintf(ratio, sizeof ratio, "%.2f", row.ratio);
            std::printf("%-24s %-26s %9lld %12s  %-26s %12s %8s\n", row.peer->className.c_str(),
                        row.peer->operation.c_str(), static_cast<long long>(row.peer->size), suite.c_str(),
                        row.peer->side.c_str(), peer.c_str(), ratio);
        }
        for (const Row &row : rows) {
            if (row.suite->failed) std::printf("failed: %s %s %lld (suite): %s\n", row.peer->className.c_str(),
                                               row.peer->operation.c_str(), static_cast<long long>(row.peer->size),
                                               row.suite->error.c_str());
            if (row.other->failed) std::printf("failed: %s %s %lld (%s): %s\n", row.peer->className.c_str(),
                                               row.peer->operation.c_str(), static_cast<long long>(row.peer->size),
                                               row.peer->side.c_str(), row.other->error.c_str());
        }

        std::vector<const Row *> behind;
        for (const Row &row : rows) {
            if (!std::isnan(row.ratio)) behind.push_back(&row);
        }
        std::sort(behind.begin(), behind.end(), [](const Row *a, const Row *b) { return a->ratio > b->ratio; });
        std::printf("\nFurthest behind their peer:\n");
        for (size_t i = 0; i < behind.size() && i < 10; ++i) {
            const Row &row = *behind[i];
            std::printf("  %5.1fx  %s %s, size %lld, against %s\n", row.ratio, row.peer->className.c_str(),
                        row.peer->operation.c_str(), static_cast<long long>(row.peer->size), row.peer->side.c_str());
        }
    }

private:
    std::map<std::string, Result> results_;
};

}  // namespace

int main(int argc, char **argv) {
    // A shorter minimum time than the library's default keeps the whole sweep within a few
    // minutes; each batch is timed by hand, so short runs stay steady.
    std::vector<char *> args(argv, argv + argc);
    static char defaultMinTime[] = "--benchmark_min_time=0.05";
    bool minTimeGiven = std::any_of(args.begin(), args.end(),
                                    [](const char *a) { return std::strncmp(a, "--benchmark_min_time", 20) == 0; });
    if (!minTimeGiven) args.insert(args.begin() + 1, defaultMinTime);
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
    qnbench::RegisterAvlTreeBenchmarks();
    qnbench::RegisterObjectSetBenchmarks();
    qnbench::RegisterBitArrayBenchmarks();
    qnbench::RegisterQueueStackBenchmarks();
    qnbench::RegisterTokenizerBenchmarks();

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary(qnbench::RegistrationOrder());
    benchmark::Shutdown();
    qnbench::StopHost();
    return 0;
}
