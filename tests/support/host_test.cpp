/*
 * Keeps the hosts of a test, turning ledger violations and failed module loads into test failures
 * as they happen; teardown reads the leaks of the hosts before it takes their violations.
 */
#include "host_test.h"

namespace qntest {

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

void HostTest::TearDown() {
    ExpectNoLeaks();
    for (auto &h : hosts_) h->takeViolations();
}

}  // namespace qntest
