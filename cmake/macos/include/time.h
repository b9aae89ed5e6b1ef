/* time.h for the macOS bundles, which are built without an SDK: the calendar clock, as the C
 * standard declares it (time_t is 64 bits on both macOS architectures). The one call, a fallback
 * for a missing random source, is compiled out on macOS, so the stub does not name it. */
#ifndef QN_MACOS_TIME_H
#define QN_MACOS_TIME_H
#ifdef __cplusplus
extern "C" {
#endif
typedef long time_t;
time_t time(time_t *now);
#ifdef __cplusplus
}
#endif
#endif
