# 32-bit ARM Linux (hard float) with Debian's cross compiler: 32-bit pointers, 64-bit integers
# aligned to 8, unsigned char. Tests run under qemu-arm (cmake/target.sh).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# -marm: the compiler's default Thumb code gives functions odd addresses, and the undefined
# behaviour sanitizer then reports every reference bound to a function (std::function from a
# plain function, say) as misaligned. ARM code keeps its alignment checks meaningful.
# -Wno-psabi silences the notes that passing some 64-bit-aligned arguments changed in GCC 7.1:
# everything here is built by one compiler, so no older object code is mixed in.
set(CMAKE_C_FLAGS_INIT -marm)
set(CMAKE_CXX_FLAGS_INIT "-marm -Wno-psabi")
