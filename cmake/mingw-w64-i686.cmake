# Cross-compiling grass.exe for 32-bit Windows with Debian's MinGW-w64.
set(GRASS_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
# SSE2 for the lane code, and SSE arithmetic for single precision, rounded as
# the 64-bit build rounds it rather than in x87 registers.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
