// host_fixture.h - the GoogleTest fixture every test of the suite builds on.
//
// A test makes one or more hosts, each with the modules it needs, at a host version.
// Every ledger violation fails the test at once; at teardown every host is checked for
// leaks: a record holding more references than the test's own Obj/Str holders is one.
#ifndef QN_TESTS_HOST_FIXTURE_H
#define QN_TESTS_HOST_FIXTURE_H

#include "host/host.h"

#include <gmock/gmock.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qntest {

using qnhost::Host;
using qnhost::HostOptions;
using qnhost::Obj;
using qnhost::Str;

// Versions around every threshold of the version gate.
inline constexpr double kVersionTooOld = 5.4999;
inline constexpr double kVersionOldest = 5.5;
inline constexpr double kVersionJustBeforeExtended = 2010.0399999;
inline constexpr double kVersionExtended = 2010.04;
inline constexpr double kVersion9999 = 99.99;
inline constexpr double kVersion100 = 100.0;
inline constexpr double kVersion10001 = 100.01;
inline constexpr double kVersionCurrent = qnhost::kCurrentHostVersion;

// The seeds of a randomized test: the fixed ones it names (every `make test` runs them),
// followed by QN_SOAK_SEEDS further seeds from QN_SOAK_BASE (default 1000000) when the
// environment asks for them, as `make soak` does. Tests trace the seed, so a failure
// names the one to replay.
std::vector<uint32_t> Seeds(std::initializer_list<uint32_t> fixed);
// The same for a run of fixed seeds first..last.
std::vector<uint32_t> Seeds(uint32_t first, uint32_t last);

class HostTest : public ::testing::Test {
protected:
    // A new host at `options.version` with the named modules loaded in order; a module
    // that fails to load fails the test.
    Host &MakeHost(std::initializer_list<std::string_view> modules, HostOptions options = {});
    Host &MakeHost(double version, std::initializer_list<std::string_view> modules) {
        HostOptions options;
        options.version = version;
        return MakeHost(modules, options);
    }
    // The first host made.
    Host &host() { return *hosts_.front(); }

    // Checks every host for leaks now (also done at teardown).
    void ExpectNoLeaks();
    // Checks every host made so far for leaks, then lets it go, with its module copies.
    // A process holds a limited number of loaded module copies, so a test that makes a
    // host per seed lets the earlier ones go. Every Obj/Str of those hosts must be gone.
    void ReleaseHosts();

    void TearDown() override;

private:
    std::vector<std::unique_ptr<Host>> hosts_;
};

}  // namespace qntest

#endif  // QN_TESTS_HOST_FIXTURE_H
