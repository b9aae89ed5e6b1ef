// bench_main.cpp - qn_bench: every class of the suite against the container a C++
// programmer would pick, side by side, with the ratio table at the end of the run.
//
//   build/bench/bench/qn_bench                                  the whole sweep (make bench)
//   build/bench/bench/qn_bench --benchmark_filter='^BitArray/'  one class
//   QN_BENCH_QUICK=1 build/bench/bench/qn_bench                 two sizes, one repetition
// Google Benchmark's own flags apply and override the defaults below (five repetitions of
// at least 0.025 s each; the console shows their aggregates, the JSON every repetition too).
// The ratios come from the repetitions of this run. QN_BENCH_CLOCK=wall times the wall
// clock instead of the thread's CPU time.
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

// Rows whose time is mostly host calls the classes' design fixes: the string order of
// AVLTree asks the host's StrComp once per level, StringTokenizerArray's constructor asks the
// host's InStr once per token. They are listed apart; docs/performance.md gives the share
// of their time spent in the module's own code, from a profile.
bool HostBound(const CaseInfo &c) {
    if (c.className == "AVLTree") {
        return c.operation == "Add(stringKeys)" || c.operation == "Item(stringKeys)" ||
               c.operation == "Remove(stringKeys)";
    }
    return c.className == "StringTokenizerArray" && c.operation == "Constructor(split)";
}

double Median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

struct Result {
    double nsPerCall = NAN;
    std::vector<double> repetitions;         // the time per call of each repetition, in run order
    double cv = NAN;                         // spread of the repetitions' times per call, when there were several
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
    // Every repetition comes here, for the ratios' spread; the console shows only the
    // aggregates of a repeated benchmark.
    void ReportRuns(const std::vector<Run> &runs) override {
        std::vector<Run> shown;
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1 || run.error_occurred) shown.push_back(run);
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
        for (const Run &run : runs) {
            Result &r = results_[run.run_name.function_name];
            if (run.error_occurred) {
                r.failed = true;
                r.error = run.error_message;
                continue;
            }
            if (run.run_type == Run::RT_Iteration) {
                auto ns = run.counters.find("ns_op");
                if (ns != run.counters.end()) r.repetitions.push_back(ns->second.value);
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

        std::printf(
            "\nTime per method call, median of the repetitions (%s); ratio = suite / peer, the median of\n"
            "the repetitions' ratios (repetition i of one side against repetition i of the other), with their\n"
            "least and greatest; ~ marks a noisy row (one side's repetitions spread more than %.0f%%)\n\n",
            qnbench::WallClock() ? "wall clock" : "thread CPU time", kNoisyCv * 100);
        auto header = [] {
            std::printf("%-24s %-26s %9s %12s  %-26s %12s %8s %13s\n", "class", "operation", "size", "suite", "peer",
                        "peer time", "ratio", "spread");
        };
        std::vector<std::pair<double, const Row *>> behind;
        auto print = [&](const std::vector<const Row *> &rows, bool rank) {
            std::string lastClass;
            for (const Row *row : rows) {
                if (row->peerCase->className != lastClass && !lastClass.empty()) std::printf("\n");
                lastClass = row->peerCase->className;
                const RatioSpread q = Ratios(*row->suite, *row->peer);
                char text[16] = "-", spread[32] = "";
                if (!std::isnan(q.median)) {
                    std::snprintf(text, sizeof text, "%.2f%s", q.median, noisyRow(*row) ? "~" : " ");
                    if (q.count > 1) std::snprintf(spread, sizeof spread, "%.2f-%.2f", q.least, q.greatest);
                    if (rank) behind.emplace_back(q.median, row);
                }
                std::printf("%-24s %-26s %9lld %12s  %-26s %12s %8s %13s\n", row->peerCase->className.c_str(),
                            row->peerCase->operation.c_str(), static_cast<long long>(row->peerCase->size),
                            row->suite->failed ? "failed" : Duration(row->suite->nsPerCall).c_str(),
                            row->peerCase->side.c_str(),
                            row->peer->failed ? "failed" : Duration(row->peer->nsPerCall).c_str(), text, spread);
            }
        };
        std::vector<const Row *> ours, hostBound;
        for (const Row &row : times) (HostBound(*row.suiteCase) ? hostBound : ours).push_back(&row);
        header();
        print(ours, true);
        if (!hostBound.empty()) {
            std::printf(
                "\nBound by host calls the design fixes (one StrComp per tree level, one InStr per token;\n"
                "the module's own share of their time is in docs/performance.md):\n\n");
            header();
            print(hostBound, false);
        }
        for (const Row &row : times) {
            for (const auto &[r, side] :
                 {std::pair{row.suite, std::string(qnbench::kSuite)}, std::pair{row.peer, row.peerCase->side}}) {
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

    struct RatioSpread {
        double median = NAN, least = NAN, greatest = NAN;
        size_t count = 0;
    };
    // The ratio of each pair of repetitions (the i-th of each side); with one repetition a
    // side, the ratio of the two times.
    static RatioSpread Ratios(const Result &suite, const Result &peer) {
        RatioSpread q;
        if (suite.failed || peer.failed) return q;
        std::vector<double> ratios;
        for (size_t i = 0; i < suite.repetitions.size() && i < peer.repetitions.size(); ++i) {
            if (peer.repetitions[i] > 0) ratios.push_back(suite.repetitions[i] / peer.repetitions[i]);
        }
        if (ratios.empty()) {
            q.median = q.least = q.greatest = suite.nsPerCall / peer.nsPerCall;
            q.count = 1;
            return q;
        }
        q.median = Median(ratios);
        q.least = *std::min_element(ratios.begin(), ratios.end());
        q.greatest = *std::max_element(ratios.begin(), ratios.end());
        q.count = ratios.size();
        return q;
    }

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
    for (size_t i = 0; i < walls.size() && i < 8; ++i)
        std::printf("  %6.1f s  %s\n", walls[i].first, walls[i].second.c_str());
    benchmark::Shutdown();
    qnbench::StopHost();
    return 0;
}
