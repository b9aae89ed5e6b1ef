// registration.h - what a module registers on hosts around every version threshold, as
// data that the registration tests of every module share.
#ifndef QN_TESTS_REGISTRATION_H
#define QN_TESTS_REGISTRATION_H

#include "host_fixture.h"

#include <string>
#include <vector>

namespace qntest {

// One host version next to a threshold of the version gate, and what a module sees there.
struct VersionThreshold {
    double version;
    bool supported;  // 5.5 or later: classes are registered
    bool extended;   // 2010.04 or later, or exactly 100: extended methods are counted
};

inline constexpr VersionThreshold kVersionThresholds[] = {
    {kVersionTooOld, false, false}, {kVersionOldest, true, false}, {kVersionJustBeforeExtended, true, false},
    {kVersionExtended, true, true}, {kVersion9999, true, false},   {kVersion100, true, true},
    {kVersion10001, true, false},   {kVersionCurrent, true, true},
};

struct PropertyExpectation {
    const char *name;
    const char *type;
};

struct ClassExpectation {
    const char *name;
    uint32_t base, extended;  // method counts
    const char *interfaces;   // as declared, nullptr for none
    std::vector<PropertyExpectation> properties;
    std::vector<const char *> constants;
    bool classConstructor;              // false: only registered Constructor methods
    std::vector<const char *> methods;  // the whole table in order: base, then extended
    // The first class of a group sharing method functions: they reach every instance's
    // data through that class, so its instance data must be the same size.
    const char *sharesDataWith = nullptr;
};

// Checks the class the host registered under want.name at a version whose extended
// test is `extended`: record version, no superclass, console-safe class and methods,
// the counts, the method table up to the count (every entry present, a setter only on
// "Item"), interfaces, read-only properties, constants, every word left zero, and the
// instance data size of a class that shares its methods with another.
void ExpectRegistered(const Host &h, const ClassExpectation &want, bool extended);

}  // namespace qntest

#endif  // QN_TESTS_REGISTRATION_H
