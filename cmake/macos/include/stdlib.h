/* stdlib.h for the macOS bundles, which are built without an SDK: the C heap, as the C
 * standard declares it, and the random source; the system library supplies them (libSystem.tbd). */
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
/* The system's random source (macOS has it in stdlib.h). */
void arc4random_buf(void *bytes, size_t count);
#ifdef __cplusplus
}
#endif
#endif
