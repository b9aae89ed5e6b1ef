/* stdlib.h for the macOS bundles, which are built without an SDK: the C heap, as the C
 * standard declares it; the system library supplies it (libSystem.tbd). */
#ifndef QN_MACOS_STDLIB_H
#define QN_MACOS_STDLIB_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
void *malloc(size_t size);
void *calloc(size_t count, size_t size);
void *realloc(void *block, size_t size);
void free(void *block);
#ifdef __cplusplus
}
#endif
#endif
