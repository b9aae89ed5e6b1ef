/* assert.h for the macOS bundles, which are built without an SDK: the standard macro, failing
 * through the system library's own reporting function (declared in libSystem.tbd). */
#undef assert
#ifdef NDEBUG
#define assert(e) ((void)0)
#else
#ifdef __cplusplus
extern "C"
#endif
    void __assert_rtn(const char *function, const char *file, int line, const char *expression)
        __attribute__((noreturn));
#define assert(e) (__builtin_expect(!(e), 0) ? __assert_rtn(__func__, __FILE__, __LINE__, #e) : (void)0)
#endif
