# 32-bit x86 Linux with Debian's i686 cross compiler (it installs beside the ARM cross
# compilers, which the multilib compiler does not). The programs name the cross sysroot's
# loader and libraries, so they run natively wherever the kernel executes i686 programs,
# with no 32-bit runtime installed; elsewhere cmake/target.sh runs them under qemu-i386.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# DT_RPATH (not RUNPATH) so that it also serves the libraries of dlopen'ed modules.
set(QN_I686_RUNTIME "-Wl,--dynamic-linker=/usr/i686-linux-gnu/lib/ld-linux.so.2 -Wl,-rpath,/usr/i686-linux-gnu/lib -Wl,--disable-new-dtags")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${QN_I686_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${QN_I686_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${QN_I686_RUNTIME}")
