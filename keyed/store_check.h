// store_check.h - a consistency check of a keyed store: the bucket table, its key index
// and the entry list must agree after every operation, and a fault in one of them shows
// from outside only when a later lookup happens to hit it.
//
// Built into the test and fuzz programs only, never into a module: it reads the store
// where it lies (a module's instance data is plain memory of the same process), uses only
// the header's inline definitions, and dereferences an entry only once the table walk has
// found it, so a stale pointer in the index or the list is reported, not followed.
#ifndef QN_KEYED_STORE_CHECK_H
#define QN_KEYED_STORE_CHECK_H

#include "keyed/key_store.h"

#include <string>

namespace qnkeyed {

// True when the store is whole:
// - every level hangs where the bucket scheme puts it (child sizes, multi-keys, sparse
//   levels within their capacity), every placeholder still has a level below it, and a
//   level is marked deep exactly when it lies at depth kDeepFrom or below;
// - every live entry lies on its own key's probe path, and without multi-keys no key
//   is held twice;
// - the index holds one slot per distinct live key, naming the first live entry of that
//   key on its path, with the key's tag and match, reachable from the key's home, and
//   names nothing else (no removed or freed entry);
// - `listed` (the collections): count is the list's length and the list holds each live
//   entry exactly once; otherwise (the dictionary) count is the number of live entries
//   and the list is the empty start buffer.
// Otherwise false, with the first fault found in *why.
bool KeyStoreIsConsistent(const KeyedCollectionData &me, bool listed, std::string *why);

}  // namespace qnkeyed

#endif  // QN_KEYED_STORE_CHECK_H
