// A shared library whose REALPluginMain is a data object, not a function: the loader must
// refuse it without calling into it.
extern "C" {
__attribute__((visibility("default"))) int REALPluginMain[4] = {1, 2, 3, 4};
}
