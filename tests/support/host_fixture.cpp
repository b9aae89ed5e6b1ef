/*
 * Builds, checks and drops the hosts of a test, and turns the environment's soak settings into
 * extra random seeds. MakeHost stores each host and routes its violations to test failures.
 * ExpectNoLeaks reads the stored hosts, so ReleaseHosts and TearDown call it while they are still
 * alive.
 */
#include "host_fixture.h"

#include "host/platform.h"

#include <cstdlib>

namespace qntest {

namespace {

uint32_t EnvNumber(const char *name, uint32_t fallback) {
    const char *text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char *end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    // Text with anything after the digits gives the fallback: 12x is rejected whole, not read as
    // 12.
    return (end != nullptr && *end == '\0') ? static_cast<uint32_t>(value) : fallback;
}

std::vector<uint32_t> WithSoak(std::vector<uint32_t> seeds) {
    const uint32_t extra = EnvNumber("QN_SOAK_SEEDS", 0);
    const uint32_t base = EnvNumber("QN_SOAK_BASE", 1000000);
    for (uint32_t i = 0; i < extra; ++i) seeds.push_back(base + i);
    return seeds;
}

}  // namespace

std::vector<uint32_t> Seeds(std::initializer_list<uint32_t> fixed) { return WithSoak(fixed); }

bool ModulesAreMacOSBundles() {
    // The module file is inspected on the first call only; later calls reuse the answer.
    static const bool macOS =
        qnhost::DescribeModuleFile(Host::BuildModuleDir() + "/" + Host::ModuleFileName("QnInterfaces"))
            .rfind("Mach-O", 0) == 0;
    return macOS;
}

std::vector<uint32_t> Seeds(uint32_t first, uint32_t last) {
    std::vector<uint32_t> seeds;
    for (uint32_t s = first; s <= last; ++s) seeds.push_back(s);
    return WithSoak(std::move(seeds));
}

Host &HostTest::MakeHost(std::initializer_list<std::string_view> modules, HostOptions options) {
    hosts_.push_back(std::make_unique<Host>(options));
    Host &h = *hosts_.back();
    h.onViolation([](const std::string &message) { ADD_FAILURE() << "host ledger: " << message; });
    for (std::string_view name : modules) {
        std::string error;
        EXPECT_TRUE(h.loadModule(name, &error)) << error;
    }
    return h;
}

void HostTest::ExpectNoLeaks() {
    for (auto &h : hosts_) {
        for (const std::string &leak : h->leaks()) ADD_FAILURE() << "leak: " << leak;
    }
}

void HostTest::ReleaseHosts() {
    ExpectNoLeaks();
    hosts_.clear();
}

void HostTest::TearDown() {
    ExpectNoLeaks();
    // Violations have already failed the test through the callback, so the taken list is dropped.
    for (auto &h : hosts_) h->takeViolations();
}

}  // namespace qntest
