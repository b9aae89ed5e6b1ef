/* string.h for the macOS bundles, which are built without an SDK: the block moves the modules
 * use, as the C standard declares them; the system library supplies them (libSystem.tbd). */
#ifndef QN_MACOS_STRING_H
#define QN_MACOS_STRING_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
void *memcpy(void *to, const void *from, size_t n);
void *memmove(void *to, const void *from, size_t n);
void *memset(void *to, int byte, size_t n);
int memcmp(const void *a, const void *b, size_t n);
#ifdef __cplusplus
}
#endif
#endif
