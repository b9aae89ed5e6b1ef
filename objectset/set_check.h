// set_check.h - a consistency check of an object set's store: the bucket table, the
// member index and the member list must agree after every operation.
//
// Built into the test and fuzz programs only, never into the module, as keyed's
// KeyStoreIsConsistent: it reads the record where it lies, uses only the header's inline
// definitions, and follows no pointer the table walk has not found.
#ifndef QN_OBJECTSET_SET_CHECK_H
#define QN_OBJECTSET_SET_CHECK_H

#include "objectset/object_buckets.h"

#include <string>

namespace qnset {

// True when the store is whole:
// - every level is the scheme's (top 150 slots, children sized by ChildTableSize), its
//   marks count its entries, and every placeholder has a level below it;
// - every member lies on its handle's probe path, and no handle is a member twice;
// - the index holds exactly the members, each reachable from its home;
// - the list holds each member exactly once, count is its length, and its room past
//   the count is zero.
// Otherwise false, with the first fault found in *why.
bool SetStoreIsConsistent(const SetItem &data, std::string *why);

}  // namespace qnset

#endif  // QN_OBJECTSET_SET_CHECK_H
