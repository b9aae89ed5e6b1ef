// The host emulator is the referee of every other test: these prove that it catches
// what it must catch, and that its services keep the host's rules.
#include "host_fixture.h"

#include <gmock/gmock.h>
#include "host/text.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace qntest {
namespace {

using ::testing::HasSubstr;

// Tests that provoke violations start from Referee() and drain them with takeViolations(). The
// others use a plain MakeHost() host, or build a Host directly when loading itself is under test.
class EmulatorTest : public HostTest {
protected:
    // A host whose violations are collected for inspection instead of failing the test.
    Host &Referee() {
        Host &h = MakeHost(kVersionCurrent, {"QnInterfaces", "QnProbe"});
        h.onViolation([](const std::string &) {});  // kept for takeViolations(), not printed
        return h;
    }
    // Searches by substring, so a caller need not fix the order or the number of the messages. An
    // empty list gives false.
    static bool Mentions(const std::vector<std::string> &messages, const std::string &text) {
        for (const std::string &m : messages) {
            if (m.find(text) != std::string::npos) return true;
        }
        return false;
    }
};

TEST_F(EmulatorTest, ReportsAnOverRelease) {
    Host &h = Referee();
    Obj probe = h.create("Probe");
    Obj v = h.variantInt(7);
    // v holds the only reference at this point, so the unlock takes away a count that the module
    // never added.
    h.call(probe, "Unlock(o as Object)", v);  // the module drops the application's reference
    std::vector<std::string> seen = h.takeViolations();
    // An assertion, not an expectation, because the next lines index seen[0].
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_THAT(seen[0], HasSubstr("over-release by QnProbe"));
    EXPECT_THAT(seen[0], HasSubstr("Integer 7"));
    EXPECT_EQ(h.refs(v), 1);  // the holder's reference survives the misuse
}

TEST_F(EmulatorTest, ReportsAUseAfterFreeWithTheStory) {
    Host &h = Referee();
    Obj probe = h.create("Probe");
    Obj v = h.variantString("gone");
    // The bare handle owns nothing. It is kept because v.reset() gives up the holder, while the
    // later calls still need to name the same variant.
    REALobject raw = v.get();
    // The count goes from 1 to 2 here, back to 1 with v.reset(), and to 0 with the first Unlock.
    // That sequence is balanced, so no violation may be pending when the misuse starts.
    h.call(probe, "Lock(o as Object)", raw);
    v.reset();
    h.call(probe, "Unlock(o as Object)", raw);  // the last reference: freed
    EXPECT_TRUE(h.isFreed(raw));
    EXPECT_TRUE(h.takeViolations().empty());
    // Both calls act on a handle that is already freed. The emulator must still know it well
    // enough to quote its old text, and must report each call once, in call order.
    h.call(probe, "Unlock(o as Object)", raw);
    h.call(probe, "Lock(o as Object)", raw);
    std::vector<std::string> seen = h.takeViolations();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_THAT(seen[0], HasSubstr("unlock by QnProbe of a freed variant"));
    EXPECT_THAT(seen[0], HasSubstr("\"gone\""));
    EXPECT_THAT(seen[1], HasSubstr("lock by QnProbe of a freed"));
}

TEST_F(EmulatorTest, ReportsALeakAndNothingHeldByTheApplication) {
    Host &h = Referee();
    Obj probe = h.create("Probe");
    Obj held = h.variantInt(1);
    Obj leaked = h.variantInt(2);
    // Two variants are alive here, but each count is covered by an Obj in the test, so neither is
    // a leak.
    EXPECT_TRUE(h.leaks().empty());
    // The module's lock raises the count to 2 while only one holder exists. The surplus is the
    // leak, reported with the value and with the call that added it; held, which has no surplus,
    // stays out of the list.
    h.call(probe, "Lock(o as Object)", leaked);
    std::vector<std::string> leaks = h.leaks();
    ASSERT_EQ(leaks.size(), 1u);
    EXPECT_THAT(leaks[0], HasSubstr("Integer 2"));
    EXPECT_THAT(leaks[0], HasSubstr("lock(QnProbe)"));
    // Pays back the extra reference, so the test ends with balanced counts.
    h.call(probe, "Unlock(o as Object)", leaked);
    EXPECT_TRUE(h.leaks().empty());
}

TEST_F(EmulatorTest, ClassDestructorReleasesAndTheOrderIsRecorded) {
    Host &h = MakeHost(kVersionCurrent, {"QnInterfaces", "QnProbe"});
    Obj a = h.variantInt(1), b = h.variantInt(2);
    Obj probe = h.create("Probe");
    // Keep adds one reference per object: a then counts 2, one for the holder in the test and one
    // for the probe.
    h.call(probe, "Keep(o as Object)", a);
    h.call(probe, "Keep(o as Object)", b);
    EXPECT_EQ(h.refs(a), 2);
    // Recording starts only after the setup, so the log holds just the two releases made by the
    // destructor.
    h.recordReleases(true);
    REALobject raw = probe.get();
    // Drops the last reference to the probe, which runs its class destructor before reset()
    // returns. The kept objects must be released in the order in which they were kept, a before b.
    probe.reset();
    EXPECT_TRUE(h.isFreed(raw));
    ASSERT_EQ(h.releases().size(), 2u);
    EXPECT_EQ(h.releases()[0].handle, a.get());
    EXPECT_EQ(h.releases()[1].handle, b.get());
    EXPECT_EQ(h.refs(a), 1);
}

TEST_F(EmulatorTest, RefusesCallsWhoseTypesDoNotMatchTheDeclaration) {
    Host &h = Referee();
    Obj probe = h.create("Probe");
    // Wrapping each call in a std::function lets calls with different result and argument types
    // share one table. The message is a fragment of the single violation that the call must raise.
    struct Case {
        std::function<void()> call;
        const char *message;
    };
    // The C++ types at the call site must match the declared ones exactly: the literal 1 is
    // neither a Boolean nor an Int64, although C++ would convert it. The declaration is matched as
    // text, parameter names included, so "Keep(x as Object)" is not found although "Keep(o as
    // Object)" exists.
    const Case cases[] = {
        {[&] { h.call<int32_t>(probe, "Flag(b as Boolean) as Boolean", true); }, "result is declared Boolean"},
        {[&] { h.call<bool>(probe, "Flag(b as Boolean) as Boolean", 1); }, "argument 1 (b) is declared Boolean"},
        {[&] { h.call<int64_t>(probe, "Sum64(a as Int64,b as Integer) as Int64", 1, 2); }, "declared Int64"},
        {[&] { h.call(probe, "Keep(o as Object)", "text"); }, "passed String"},
        {[&] { h.call(probe, "Keep(o as Object)"); }, "declared with 1 argument(s), called with 0"},
        {[&] { h.call(probe, "Keep(x as Object)", nullptr); }, "has no such method"},
        {[&] { h.assign(probe, "Keep(o as Object)", nullptr, nullptr); }, "registers no setter"},
        {[&] { h.property<bool>(probe, "Calls"); }, "declared Integer"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        c.call();
        // Taking the violations in every round empties the list, so the count of one belongs to
        // this case alone.
        std::vector<std::string> seen = h.takeViolations();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_THAT(seen[0], HasSubstr(c.message));
    }
    EXPECT_EQ(h.property<int32_t>(probe, "Calls"), 0);  // no refused call reached the module
    // A correctly typed call still works after all the refusals. The first operand needs more than
    // 32 bits: cut to its low half it would be 0, and the sum would come out as -1 instead of
    // 1099511627775.
    EXPECT_EQ(h.call<int64_t>(probe, "Sum64(a as Int64,b as Integer) as Int64", int64_t{1} << 40, -1),
              (int64_t{1} << 40) - 1);
}

TEST_F(EmulatorTest, BooleansTravelInTheLowByte) {
    Host &h = MakeHost(kVersionCurrent, {"QnInterfaces", "QnProbe"});
    Obj probe = h.create("Probe");
    // The bound object is called with C++ bools, while its entry() exposes the raw function. Only
    // the raw form can carry 0x100, a nonzero value whose low byte is 0; converted to bool first,
    // it would simply be true.
    auto flag = h.bind<bool(bool)>("Probe", "Flag(b as Boolean) as Boolean");
    ASSERT_TRUE(flag);
    EXPECT_TRUE(flag(probe, true));
    EXPECT_FALSE(flag(probe, false));
    EXPECT_EQ(flag.entry()(probe, 0x100), 0);  // only the low byte counts
    EXPECT_EQ(flag.entry()(probe, 0x101), 1);
}

TEST_F(EmulatorTest, ApplicationObjectsAnswerThroughTheirDeclarations) {
    Host &h = MakeHost(kVersionCurrent, {"QnInterfaces", "QnProbe"});
    Obj probe = h.create("Probe");
    int calls = 0;
    std::vector<REALobject> seen;
    // The lambda captures calls and seen by reference, so both are declared before the object that
    // owns the lambda. Its C++ signature has to agree with the declaration text, hence the
    // explicit int32_t result.
    Obj comparer =
        h.object("Comparer")
            .method("Compare(a as Object,b as Object) as Integer", [&](REALobject a, REALobject b) -> int32_t {
                ++calls;
                seen = {a, b};
                return 42;
            });
    Obj a = h.variantInt(1), b = h.variantInt(2);
    EXPECT_EQ(h.call<int32_t>(probe, "CallCompare(c as IComparer,a as Object,b as Object) as Integer", comparer, a, b),
              42);
    EXPECT_EQ(calls, 1);
    // The handles must arrive unchanged and in order: the module passes on the same objects, not
    // copies.
    EXPECT_EQ(seen, (std::vector<REALobject>{a.get(), b.get()}));
    // An object without the method is answered with nil, and the module does not call it.
    Obj stranger = h.object("Stranger");
    // The -99 is the probe's own answer when the method lookup yields nil, and cannot be mistaken
    // for the comparer's 42.
    EXPECT_EQ(h.call<int32_t>(probe, "CallCompare(c as IComparer,a as Object,b as Object) as Integer", stranger, a, b),
              -99);
    // A returned object carries one reference for the caller.
    Obj item = h.variantString("next");
    Obj iterator = h.object("Iterator").method("GetNext() as Object", [&]() { return item; });
    Obj got = h.call<Obj>(probe, "CallGetNext(iter as IIterator) as Object", iterator);
    EXPECT_EQ(got.get(), item.get());
    // One reference belongs to item and one to got. A count of 3 would mean that the returned
    // reference was added twice, and 1 that the caller received none.
    EXPECT_EQ(h.refs(item), 2);
}

TEST_F(EmulatorTest, ApplicationDestructorsRunWhenTheLastReferenceGoes) {
    Host &h = MakeHost(kVersionCurrent, {"QnInterfaces", "QnProbe"});
    Obj probe = h.create("Probe");
    std::vector<std::string> seen;
    Obj watched = h.object("Watched").onDestroy([&] {
        seen.push_back("destroyed");
        // Code running in a destructor may call back into the module that released it.
        seen.push_back(std::to_string(h.property<int32_t>(probe, "Calls")));
    });
    REALobject raw = watched.get();
    // The module's reference keeps the object alive past watched.reset(), so the destructor must
    // not have run at the check that follows.
    h.call(probe, "Lock(o as Object)", raw);
    watched.reset();
    EXPECT_TRUE(seen.empty());
    // The handler runs inside this call. It reads 2 from Calls because the probe has already
    // counted the Lock and the Unlock that is still in progress.
    h.call(probe, "Unlock(o as Object)", raw);
    EXPECT_EQ(seen, (std::vector<std::string>{"destroyed", "2"}));
    EXPECT_TRUE(h.isFreed(raw));
}

TEST_F(EmulatorTest, ApplicationMethodsWithTheWrongSignatureAreRefused) {
    Host &h = Referee();
    // The lambda returns bool where the declaration says Integer. The mismatch is reported when
    // the method is attached, before anything calls it.
    Obj bad = h.object("Bad").method("Compare(a as Object,b as Object) as Integer",
                                     [](REALobject, REALobject) { return true; });
    std::vector<std::string> seen = h.takeViolations();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_THAT(seen[0], HasSubstr("result is declared Integer"));
}

TEST_F(EmulatorTest, VariantRules) {
    Host &h = MakeHost(kVersionCurrent, {"QnInterfaces", "QnProbe"});
    Obj probe = h.create("Probe");
    // A second instance of the same class, so that the object comparisons below depend on identity
    // and not on the class.
    Obj other = h.create("Probe");
    auto equal = [&](const Obj &a, const Obj &b) {
        return h.call<bool>(probe, "Equal(a as Variant,b as Variant) as Boolean", a, b);
    };
    // Numbers compare by value across their types, but a number never equals its text here, and
    // text compares case-sensitively. Nil equals an empty variant, yet not the integer 0. A
    // variant that holds an object equals that object itself.
    EXPECT_TRUE(equal(h.variantInt(5), h.variantDouble(5.0)));
    EXPECT_TRUE(equal(h.variantInt(5), h.variantInt64(5)));
    EXPECT_FALSE(equal(h.variantInt(5), h.variantString("5")));
    EXPECT_TRUE(equal(h.variantString("abc"), h.variantString("abc")));
    EXPECT_FALSE(equal(h.variantString("abc"), h.variantString("ABC")));
    EXPECT_TRUE(equal(h.variant(), Obj()));
    EXPECT_FALSE(equal(h.variantInt(0), Obj()));
    EXPECT_TRUE(equal(h.variantObject(other), other));
    EXPECT_FALSE(equal(h.variantObject(other), probe));
    EXPECT_TRUE(equal(h.variantBool(true), h.variantBool(true)));

    auto text = [&](const Obj &v) { return h.call<Str>(probe, "Text(v as Variant) as String", v).text(); };
    EXPECT_EQ(text(h.variantInt(-12)), "-12");
    EXPECT_EQ(text(h.variantDouble(2.5)), "2.5");
    EXPECT_EQ(text(h.variantBool(false)), "False");
    EXPECT_EQ(text(h.variantString("s")), "s");
    EXPECT_EQ(text(Obj()), "");

    // The probe returns -12345 when the host refuses the read, which keeps failure apart from a
    // real 0. An empty variant reads successfully as 0, while nil and a non-variant object fail.
    // Text yields its leading number, and -3.9 is cut towards zero to -3, not rounded down to -4.
    auto integer = [&](const Obj &v) { return h.call<int32_t>(probe, "IntValue(v as Variant) as Integer", v); };
    EXPECT_EQ(integer(h.variantInt(10)), 10);
    EXPECT_EQ(integer(h.variantString("42abc")), 42);
    EXPECT_EQ(integer(h.variantDouble(-3.9)), -3);
    EXPECT_EQ(integer(h.variant()), 0);
    EXPECT_EQ(integer(Obj()), -12345);  // nil: the read fails
    EXPECT_EQ(integer(other), -12345);  // not a variant
}

// Two objects whose first has an Operator_Compare compare as the host's `=` does: the
// method decides (0 is equal), also through a variant holding the object; otherwise, and
// for a second operand that is not an object, identity and the value rules stand.
TEST_F(EmulatorTest, VariantEqualRunsTheFirstObjectsOperatorCompare) {
    Host &h = MakeHost(kVersionCurrent, {"QnInterfaces", "QnProbe"});
    Obj probe = h.create("Probe");
    // Takes bare handles, so a temporary such as h.variantObject(five) must outlive the call. It
    // does, because C++ keeps temporaries until the end of the full expression.
    auto equal = [&](REALobject a, REALobject b) {
        return h.call<bool>(probe, "Equal(a as Variant,b as Variant) as Boolean", a, b);
    };
    std::vector<std::pair<std::string, std::string>> calls;
    // Answers 0 only for an AlsoFive and -1 for everything else, its own object included. That
    // makes the method's verdict differ from plain identity, so the results show which rule was
    // applied.
    Obj five = h.object("Five").method("Operator_Compare(rhs as Object) as Integer", [&](REALobject other) {
        calls.emplace_back("Five", h.className(other));
        return h.className(other) == "AlsoFive" ? 0 : -1;
    });
    Obj alsoFive = h.object("AlsoFive");
    Obj plain = h.object("Plain");
    EXPECT_TRUE(equal(five, alsoFive));
    EXPECT_FALSE(equal(five, plain));
    EXPECT_FALSE(equal(five, five)) << "the method decides, even against itself";
    EXPECT_TRUE(equal(h.variantObject(five), alsoFive));
    EXPECT_FALSE(equal(alsoFive, five)) << "only the first object's class is asked";
    EXPECT_FALSE(equal(five, h.variantInt(0)));
    EXPECT_FALSE(equal(five, Obj()));
    // Seven comparisons lead to four entries. The method is not asked when alsoFive comes first,
    // because that class has none, nor when the second operand is an integer variant or nil.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Five", "AlsoFive"}, {"Five", "Plain"}, {"Five", "Five"}, {"Five", "AlsoFive"}};
    EXPECT_EQ(calls, expected);
}

TEST_F(EmulatorTest, StringServices) {
    Host &h = MakeHost(kVersionCurrent, {"QnInterfaces", "QnProbe"});
    Obj probe = h.create("Probe");
    // Length is counted in bytes: the accented letter takes two, so five characters give 6. An
    // empty Str counts as length 0.
    EXPECT_EQ(h.call<int32_t>(probe, "ByteLength(s as String) as Integer", "h\xC3\xA9llo"), 6);
    EXPECT_EQ(h.call<int32_t>(probe, "ByteLength(s as String) as Integer", Str()), 0);
    Str built = h.call<Str>(probe, "Build(count as Integer) as String", 3);
    EXPECT_EQ(built.text(), "abc");
    // The single reference is the caller's: the module hands over the string it built and keeps no
    // count of its own.
    EXPECT_EQ(h.refs(built), 1);
    Str kept = h.str("kept");
    Str echoed = h.call<Str>(probe, "Echo(s as String) as String", kept);
    // Echo returns the very same string with one reference added for the caller, so kept and
    // echoed together account for the count of 2.
    EXPECT_EQ(echoed.get(), kept.get());
    EXPECT_EQ(h.refs(kept), 2);
    // Only the module's own call from Build is counted; the strings that the test creates through
    // the host are not.
    EXPECT_EQ(h.callCount("REALBuildString"), 1u);
}

// These functions work on plain text and need no host or module, so the test does without the
// fixture. Positions are counted in characters from 1, and 0 means not found.
TEST(CharacterRules, LengthPositionsAndSlices) {
    namespace text = qnhost::text;
    // The literal is split after \xA9 because b is a hexadecimal digit, and the compiler would
    // otherwise read it as part of the escape.
    const std::string_view mixed =
        "\xC3\xA9"
        "b,c";  // é b , c: four characters, five bytes
    EXPECT_EQ(text::Len(mixed), 4);
    // The comma is the fourth byte but the third character, so the answer is 3. Starting at 4 is
    // already past it, and starting at 5 lies beyond the text; both give 0.
    EXPECT_EQ(text::Find(mixed, ",", 1), 3);
    EXPECT_EQ(text::Find(mixed, ",", 4), 0);
    EXPECT_EQ(text::Find(mixed, ",", 5), 0);
    EXPECT_EQ(text::Mid(mixed, 1, 2),
              "\xC3\xA9"
              "b");
    // A start past the end gives empty text, a count of -1 takes the rest, a count of 0 takes
    // nothing, and a start of 0 is read as 1.
    EXPECT_EQ(text::Mid(mixed, 5, 3), "");
    EXPECT_EQ(text::Mid(mixed, 3, -1), ",c");
    EXPECT_EQ(text::Mid(mixed, 2, 0), "");
    EXPECT_EQ(text::Mid(mixed, 0, 1), "\xC3\xA9");
    // A byte that cannot start a character counts as one, and so does a cut sequence.
    EXPECT_EQ(text::Len("a\xFF"
                        "b"),
              3);
    // The first three bytes form one character. The last two begin a sequence that never ends, so
    // each counts on its own, which makes 3; the slice at position 2 is then a single stray byte.
    EXPECT_EQ(text::Len("\xE2\x82\xAC\xE2\x82"), 3);
    EXPECT_EQ(text::Mid("\xE2\x82\xAC\xE2\x82", 2, 1), "\xE2");
    // A match covers whole characters, and the same index serves repeated searches.
    const std::string_view doubled = "\xC3\xA9\xC3\xA9";
    EXPECT_EQ(text::Find(doubled, "\xC3", 1), 0);
    EXPECT_EQ(text::Find(doubled, "\xA9", 1), 0);
    EXPECT_EQ(text::Find(doubled, "\xC3\xA9", 2), 2);
    // The index describes one particular text and must be passed only with that text. It may spare
    // repeated counting but must not change a result, so the two searches repeat rules already
    // checked without it.
    const text::CharIndex index(doubled);
    EXPECT_EQ(text::Find(doubled, "\xC3\xA9", 1, &index), 1);
    EXPECT_EQ(text::Find(doubled, "\xC3", 1, &index), 0);

    struct Case {
        const char *a, *b;
        int32_t mode, expected;
    };
    // Mode 0 follows byte values, so "B" (0x42) sorts before "a" (0x61). Mode 1 looks at the
    // letters first, which puts "B" after "a", and lets case decide only between otherwise equal
    // texts: "a" against "A" gives 1, not 0. A text that merely extends another sorts after it.
    const Case cases[] = {
        {"abc", "abd", 0, -1}, {"abc", "abc", 0, 0},
        {"b", "a", 0, 1},      {"B", "a", 0, -1},
        {"B", "a", 1, 1},      {"a", "A", 1, 1},
        {"A", "a", 1, -1},     {"apple", "Banana", 1, -1},
        {"", "a", 1, -1},      {"\xC3\xA9", "\xC3\x89", 1, 1},
        {"ab", "a", 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b + " mode " + std::to_string(c.mode));
        EXPECT_EQ(text::Compare(c.a, c.b, c.mode), c.expected);
        // Swapping the operands must flip the sign, as a sort built on this comparison depends on
        // it.
        EXPECT_EQ(text::Compare(c.b, c.a, c.mode), -c.expected);
    }
}

TEST_F(EmulatorTest, AllocationGateFailsOnRequest) {
    Host &h = MakeHost(kVersionCurrent, {"QnInterfaces", "QnProbe"});
    Obj probe = h.create("Probe");
    EXPECT_TRUE(h.call<bool>(probe, "Allocate(bytes as Integer) as Boolean", 16));
    // The argument is the number of further allocations that succeed: with 1, the next one works
    // and the one after it fails. A value of -1 lifts the limit again.
    h.failAllocationsAfter(1);
    EXPECT_TRUE(h.call<bool>(probe, "Allocate(bytes as Integer) as Boolean", 16));
    EXPECT_FALSE(h.call<bool>(probe, "Allocate(bytes as Integer) as Boolean", 16));
    h.failAllocationsAfter(-1);
    EXPECT_TRUE(h.call<bool>(probe, "Allocate(bytes as Integer) as Boolean", 16));
    // Four requests were made, and the refused one is counted too.
    EXPECT_EQ(h.allocationCount(), 4u);
    // The gate is the emulator's own business: it never shows in the lookup log.
    for (const auto &lookup : h.lookups()) EXPECT_NE(lookup.name, "QnHost.AllocationGate");
}

TEST_F(EmulatorTest, ChecksReportUnmetInterfaceDeclarations) {
    Host &h = MakeHost(kVersionCurrent, {"QnInterfaces", "QnProbe"});
    std::vector<std::string> problems = h.check();
    // The exact declaration text matters here as well: a method counts as present only under the
    // signature that the interface names.
    EXPECT_TRUE(Mentions(problems, "class Pretender declares INoSuchInterface, which no loaded module registered"));
    EXPECT_TRUE(Mentions(problems, "class Pretender declares IArray but has no method \"Append(item as Object)\""));
    EXPECT_FALSE(Mentions(problems, "class Probe"));
    // The same findings, structured, as qnhost shows them.
    std::vector<qnhost::InterfaceCheck> named = h.interfacesOf(h.findClass("Pretender"));
    // Guards the indexing below.
    ASSERT_EQ(named.size(), 2u);
    EXPECT_EQ(named[0].name, "IArray");
    EXPECT_TRUE(named[0].registered);
    EXPECT_THAT(named[0].missing, ::testing::Contains("Append(item as Object)"));
    // Pretender does have this method, so missing must list only the gaps and not the whole
    // interface.
    EXPECT_THAT(named[0].missing, ::testing::Not(::testing::Contains("Lock(o as Object)")));
    EXPECT_FALSE(named[0].satisfied());
    EXPECT_EQ(named[1].name, "INoSuchInterface");
    EXPECT_FALSE(named[1].registered);
    EXPECT_TRUE(h.interfacesOf(h.findClass("Probe")).empty());
}

TEST_F(EmulatorTest, ClassesShareOneInstanceDataPlace) {
    Host &h = MakeHost(kVersionCurrent, {"QnInterfaces", "QnProbe"});
    // Both classes hold the same forSystemUse value, while mFlags stays separate for each class.
    EXPECT_EQ(h.findClass("Probe")->forSystemUse, h.findClass("Pretender")->forSystemUse);
    EXPECT_EQ(h.findClass("Probe")->mFlags, REALconsoleSafe);
    EXPECT_EQ(h.findClass("Pretender")->mFlags, 0u);
}

TEST_F(EmulatorTest, LoaderErrorsNameTheFile) {
    // Built without the fixture's helper, because the host must start with no modules for the last
    // check to mean anything. The same host takes both attempts, so a failed load must leave it
    // usable.
    Host h(kVersionCurrent);
    std::string error;
    EXPECT_FALSE(h.load("/no/such/module.so", &error));
    EXPECT_THAT(error, HasSubstr("'/no/such/module.so': no such file"));
    EXPECT_FALSE(h.load(QN_NOT_A_PLUGIN_PATH, &error));
    EXPECT_THAT(error, HasSubstr("no entry point REALPluginMain"));
    EXPECT_TRUE(h.modules().empty());
}

// A match covers whole characters: it begins at a character start and ends where a
// character ends. Both InStr entries a module can ask for keep the rule.
TEST_F(EmulatorTest, InStrMatchesCoverWholeCharacters) {
    Host &h = MakeHost(kVersionCurrent, {"QnTextProbe"});
    Obj probe = h.create("TextProbe");
    struct Case {
        const char *source, *find;
        int32_t start, expected;
    };
    // In the third case x is 1, the whole accented letter is 2 and the stray byte is 3, since y
    // cannot continue it. In "abcabc" the match at 2 lies before the start of 3, so the one at 5
    // is found. Searching for empty text gives 0.
    const Case cases[] = {
        {"\xC3\xA9\xC3\xA9", "\xC3", 1, 0},          // would end inside each \xC3\xA9
        {"\xC3\xA9", "\xA9", 1, 0},                  // would begin inside it
        {"x\xC3\xA9\xC3y", "\xC3", 1, 3},            // the stray lead byte is a character
        {"\xE2\x82\xAC\xE2\x82", "\xE2\x82", 1, 2},  // two stray bytes, matched whole
        {"\xC3\xA9,\xC3\xA9", ",", 1, 2},
        {"\xC3\xA9"
         "b,c",
         ",", 4, 0},
        {"\xC3\xA9"
         "b,c",
         ",", 0, 3},  // a start below 1 is read as 1
        {"abcabc", "bc", 3, 5},
        {"abc", "", 1, 0},
    };
    for (const char *decl : {"InStr(start as Integer,source as String,find as String) as Integer",
                             "DBCSInStr(start as Integer,source as String,find as String) as Integer"}) {
        for (const Case &c : cases) {
            // PrintToString escapes the bytes that are not valid text, which keeps a failure
            // message readable.
            SCOPED_TRACE(std::string(decl) + " with " + ::testing::PrintToString(std::string(c.source)) + " / " +
                         ::testing::PrintToString(std::string(c.find)) + " from " + std::to_string(c.start));
            EXPECT_EQ(h.call<int32_t>(probe, decl, c.start, c.source, c.find), c.expected);
        }
    }
}

// Files that look like modules but are not are refused before the system loader or the
// entry ever sees them; a crash there would take the whole application down.
TEST_F(EmulatorTest, LoaderRefusesDamagedFilesAndADataEntry) {
    std::ifstream in(Host::BuildModuleDir() + "/" + Host::ModuleFileName("QnProbe"), std::ios::binary);
    std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Makes sure that the fixed sizes below really cut the file short; a smaller module would be
    // written out whole and load.
    ASSERT_GT(whole.size(), 20000u);
    const std::string path = ::testing::TempDir() + Host::ModuleFileName("qn_truncated");
    // The cuts fall at different depths: 64 bytes hold just the header of a 64-bit ELF file, while
    // the larger ones keep more of the content but lose the end.
    std::vector<size_t> sizes = {20000, 64, 4096, whole.size() / 2};
    // An ELF library ends in its section table. A PE file may end in the COFF symbol table,
    // which nothing maps: without its last byte such a file still loads as it should.
    const bool pe = whole.compare(0, 2, "MZ") == 0;
    if (!pe) sizes.push_back(whole.size() - 1);
    for (size_t size : sizes) {
        SCOPED_TRACE("the first " + std::to_string(size) + " bytes");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before load() opens it. Truncation matters because the sizes are not
        // ascending, and a longer earlier version would leave its tail behind.
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(whole.data(), static_cast<std::streamsize>(size));
        // A fresh host for every size, so no earlier refusal can influence this one.
        Host h(kVersionCurrent);
        std::string error;
        EXPECT_FALSE(h.load(path, &error));
        EXPECT_THAT(error, HasSubstr("is not a loadable module"));
        // The error has to stay on one line.
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_TRUE(h.modules().empty());
    }
#if defined(__linux__)
    // Whole files with one header field damaged (the Mach-O bundles: macho_loader_test.cpp).
    const bool elf = whole.compare(0, 4,
                                   "\x7F"
                                   "ELF") == 0;
    const bool wide = sizeof(void *) == 8;
    struct Damage {
        size_t offset;
        unsigned char byte;
        const char *message;
    };
    // Offsets into the ELF header. Byte 4 gives the word size, 1 for 32-bit and 2 for 64-bit, so
    // the file gets the value it does not have; a 2 in byte 5 means big-endian. The program header
    // offset ends at byte 39 or 31 depending on that size, and 0x7F in its highest byte points far
    // past the end of the file.
    std::vector<Damage> damages = {
        {4, static_cast<unsigned char>(wide ? 1 : 2), wide ? "not a 64-bit library" : "not a 32-bit library"},
        {5, 2, "another byte order"},
        {16, 2, "not a shared library"},                                                 // e_type: an executable
        {18, 0xFE, "another machine"},                                                   // e_machine, low byte
        {wide ? size_t{39} : size_t{31}, 0x7F, "program headers lie outside the file"},  // e_phoff, high byte
    };
    if (pe) {  // a 32-bit Windows DLL, loaded by the emulator's own loader
        uint32_t header = 0;
        uint16_t optionalSize = 0;
        std::memcpy(&header, whole.data() + 0x3C, 4);
        ASSERT_LT(header + 24u, whole.size());
        std::memcpy(&optionalSize, whole.data() + header + 20, 2);
        const size_t firstSection = header + 24u + optionalSize;
        damages = {
            {0x3F, 0x7F, "not a PE file"},                                         // e_lfanew, high byte
            {header + 4u, 0xFE, "another machine"},                                // Machine, low byte
            {header + 23u, 0x01, "not a DLL"},                                     // Characteristics, high byte
            {header + 24u, 0x0C, "not a 32-bit DLL"},                              // the optional header's magic
            {firstSection + 23, 0x7F, "a section lies past the end of the file"},  // its file offset
        };
    }
    for (const Damage &d : damages) {
        if (!elf) break;
        SCOPED_TRACE(d.message);
        // Starts from the intact image each time, so exactly one byte is wrong and the refusal can
        // be tied to it.
        std::string damaged = whole;
        damaged[d.offset] = static_cast<char>(d.byte);
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(damaged.data(), static_cast<std::streamsize>(damaged.size()));
        Host h(kVersionCurrent);
        std::string error;
        EXPECT_FALSE(h.load(path, &error));
        EXPECT_THAT(error, HasSubstr("is not a loadable module"));
        // The specific text proves that the intended check refused the file, and not some other
        // one that happened to fail first.
        EXPECT_THAT(error, HasSubstr(d.message));
    }
#endif
    std::remove(path.c_str());

    Host h(kVersionCurrent);
    std::string error;
    // The library exports the expected name, but as data. Finding the symbol is therefore not
    // enough: calling it would run whatever bytes are stored there.
    EXPECT_FALSE(h.load(QN_DATA_ENTRY_PATH, &error));
    EXPECT_THAT(error, HasSubstr("REALPluginMain is not a function"));
    EXPECT_TRUE(h.modules().empty());
    // The whole file still loads.
    EXPECT_TRUE(h.loadModule("QnProbe", &error)) << error;
}

}  // namespace
}  // namespace qntest
