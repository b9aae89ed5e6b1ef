// A shared library without the plug-in entry, for the loader's error paths.
extern "C" __attribute__((visibility("default"))) int NotAPlugin() { return 1; }
