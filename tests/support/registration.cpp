// registration.cpp - the shared record checks of the registration tests.
#include "registration.h"

#include <string_view>

namespace qntest {

// A failed ASSERT leaves only this function, so the caller can go on to its next class. The
// ASSERTs guard the pointers and counts that later lines rely on; the EXPECTs go on and report
// further mismatches.
void ExpectRegistered(const Host &h, const ClassExpectation &want, bool extended) {
    SCOPED_TRACE(want.name);
    const REALclassDefinition *def = h.findClass(want.name);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->version, 11u);
    EXPECT_EQ(def->superName, nullptr);
    EXPECT_NE(def->dataSize, 0u);
    if (want.sharesDataWith != nullptr) {
        const REALclassDefinition *first = h.findClass(want.sharesDataWith);
        ASSERT_NE(first, nullptr) << want.sharesDataWith;
        EXPECT_EQ(def->dataSize, first->dataSize) << "instance data shared with " << want.sharesDataWith;
    }
    EXPECT_EQ(def->constructor != nullptr, want.classConstructor);
    EXPECT_NE(def->destructor, nullptr);
    EXPECT_EQ(def->mFlags, REALconsoleSafe);
    // A class without interfaces may hold either a null pointer or an empty string.
    if (want.interfaces == nullptr) {
        EXPECT_TRUE(def->interfaces == nullptr || def->interfaces[0] == '\0');
    } else {
        EXPECT_STREQ(def->interfaces, want.interfaces);
    }

    // Both sizes are settled before the loop indexes the expected table by the registered count.
    // With base 10 and extended 12, a host without the extended methods must count 10, and the
    // last two names go unread.
    ASSERT_EQ(want.methods.size(), want.extended) << "expectation table";
    ASSERT_EQ(def->methodCount, extended ? want.extended : want.base);
    for (uint32_t i = 0; i < def->methodCount; ++i) {
        const REALmethodDefinition &m = def->methods[i];
        SCOPED_TRACE(want.methods[i]);
        EXPECT_STREQ(m.declaration, want.methods[i]);
        EXPECT_NE(m.function, nullptr);
        // The parenthesis matters: Item(n as Integer) needs a setter, while a declaration starting
        // with ItemCount( must have none.
        EXPECT_EQ(m.setterFunction != nullptr, std::string_view(m.declaration).starts_with("Item("));
        EXPECT_EQ(m.mFlags, REALconsoleSafe);
        EXPECT_EQ(m.reserved1, 0u);
        EXPECT_EQ(m.reserved2, 0u);
    }

    // A wrong count stops here, before either table is indexed past its end.
    ASSERT_EQ(def->propertyCount, want.properties.size());
    for (size_t i = 0; i < want.properties.size(); ++i) {
        const REALproperty &p = def->properties[i];
        SCOPED_TRACE(want.properties[i].name);
        EXPECT_EQ(p.group, nullptr);
        EXPECT_STREQ(p.name, want.properties[i].name);
        EXPECT_STREQ(p.type, want.properties[i].type);
        EXPECT_EQ(p.flags, REALconsoleSafe);
        EXPECT_NE(p.getter, nullptr);
        EXPECT_EQ(p.setter, nullptr);
        EXPECT_EQ(p.param, 0);
        EXPECT_EQ(p.reserved1, 0u);
        EXPECT_EQ(p.reserved2, 0u);
    }

    ASSERT_EQ(def->constantCount, want.constants.size());
    for (size_t i = 0; i < want.constants.size(); ++i) {
        EXPECT_STREQ(def->constants[i].declaration, want.constants[i]);
        EXPECT_EQ(def->constants[i].reserved1, 0u);
        EXPECT_EQ(def->constants[i].reserved2, 0u);
    }
}

}  // namespace qntest
