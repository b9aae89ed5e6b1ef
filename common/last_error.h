// last_error.h - the LastError codes every class with a LastError property shares.
// A module adds codes of its own below kErrorNotFound.
#ifndef QN_LAST_ERROR_H
#define QN_LAST_ERROR_H

#include <stdint.h>

constexpr int32_t kErrorNone = 0;
constexpr int32_t kErrorRefused = -1;   // an addition refused (a duplicate, no memory, a busy store)
constexpr int32_t kErrorNotFound = -2;  // no such key, member or position

#endif  // QN_LAST_ERROR_H
