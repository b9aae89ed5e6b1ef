// compare_proc.h - the shape of a comparison that may be application code.
#ifndef QN_COMPARE_PROC_H
#define QN_COMPARE_PROC_H

#include "common/host_contract.h"

#include <stdint.h>

// The application comparer's Compare ("Compare(a as Object,b as Object) as Integer" or its
// Variant twin), called with the comparer first; the built-in comparers that stand in for
// one take the same arguments and ignore the first.
typedef int32_t (*CompareProc)(REALobject comparer, REALobject a, REALobject b);

#endif  // QN_COMPARE_PROC_H
