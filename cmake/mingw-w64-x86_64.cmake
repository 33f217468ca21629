# Cross-compiling grass.exe for 64-bit Windows with Debian's MinGW-w64.
# The posix-thread compilers: their C++ library has std::mutex and std::thread.
set(GRASS_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
