// store_checks.h - the stores' consistency checks run on instances a host emulator made:
// the instance record is found where the host put it, as a module finds it, and checked
// in place. Each returns "" for a whole store, otherwise what is wrong, so a randomized
// test or a fuzzer checks its instance after a step in one line.
#ifndef QN_TESTS_SUPPORT_STORE_CHECKS_H
#define QN_TESTS_SUPPORT_STORE_CHECKS_H

#include "host/host.h"
#include "keyed/store_check.h"
#include "objectset/set_check.h"

#include <string>

namespace qntest {

template <typename Data>
const Data *StoreRecordOf(qnhost::Host &h, REALobject instance) {
    const REALclassDefinition *cls = h.findClass(h.className(instance));
    if (cls == nullptr) return nullptr;
    return reinterpret_cast<const Data *>(reinterpret_cast<const char *>(instance) + cls->forSystemUse);
}

// ObjectCollection, VariantCollection or ObjectDictionary.
inline std::string KeyedStoreFault(qnhost::Host &h, REALobject instance) {
    const auto *me = StoreRecordOf<qnkeyed::KeyedCollectionData>(h, instance);
    if (me == nullptr) return "not an instance of a registered class";
    std::string why;
    const bool listed = h.className(instance) != "ObjectDictionary";
    return qnkeyed::KeyStoreIsConsistent(*me, listed, &why) ? std::string() : h.className(instance) + " store: " + why;
}

inline std::string SetStoreFault(qnhost::Host &h, REALobject instance) {
    const auto *data = StoreRecordOf<qnset::SetItem>(h, instance);
    if (data == nullptr) return "not an instance of a registered class";
    std::string why;
    return qnset::SetStoreIsConsistent(*data, &why) ? std::string() : "ObjectSet store: " + why;
}

}  // namespace qntest

#endif  // QN_TESTS_SUPPORT_STORE_CHECKS_H
