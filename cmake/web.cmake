# The demo on WebAssembly: the same app/, scene/ and platform/ sources behind
# a host over the browser's page (platform/win32/web_host.cpp). emcc emits
# grass.js and grass.wasm; the page that loads them is platform/web/index.html.
# GRASS_WEB_DEPS is the prefix of the static zlib, libpng, libjpeg and
# FreeType built for the same variant (scripts/web-deps.sh); GRASS_WEB_THREADS
# chooses the variant: the GPU's workers as pthreads over shared memory, or
# one thread with the demo's loop unwound at every frame (Asyncify).
set(GRASS_WEB_DEPS "" CACHE PATH "Prefix of the static libraries built for the web")
option(GRASS_WEB_THREADS "Workers as pthreads (needs a cross-origin isolated page)" ON)
if(NOT GRASS_WEB_DEPS)
  message(FATAL_ERROR "Set GRASS_WEB_DEPS (scripts/build-web.sh does)")
endif()

function(grass_web_import name archive)
  if(NOT EXISTS ${GRASS_WEB_DEPS}/lib/${archive})
    message(FATAL_ERROR "${GRASS_WEB_DEPS}/lib/${archive} is missing")
  endif()
  add_library(${name} STATIC IMPORTED)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${GRASS_WEB_DEPS}/lib/${archive}
                        INTERFACE_INCLUDE_DIRECTORIES ${GRASS_WEB_DEPS}/include)
endfunction()
grass_web_import(grass_zlib libz.a)
grass_web_import(grass_png libpng16.a)
grass_web_import(grass_jpeg libjpeg.a)
grass_web_import(grass_freetype libfreetype.a)
set_target_properties(grass_freetype PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${GRASS_WEB_DEPS}/include/freetype2
  INTERFACE_LINK_LIBRARIES grass_zlib)
set_target_properties(grass_png PROPERTIES INTERFACE_LINK_LIBRARIES grass_zlib)

# The SSE2 intrinsics map onto WebAssembly's 128-bit SIMD.
add_compile_options(-msimd128 -msse2)
if(GRASS_WEB_THREADS)
  add_compile_options(-pthread)
  add_link_options(-pthread)
endif()

file(GLOB GPU_SOURCES CONFIGURE_DEPENDS
  platform/gpu/*.cpp platform/shader/*.cpp platform/common/*.cpp)
add_library(grass_gpu STATIC ${GPU_SOURCES})
target_compile_options(grass_gpu PRIVATE -O3
  "SHELL:-include ${CMAKE_SOURCE_DIR}/platform/web/no_avx2.h"
  "SHELL:-include ${CMAKE_SOURCE_DIR}/platform/web/sse2_conversions.h")
target_include_directories(grass_gpu PUBLIC platform/include)

file(GLOB PLATFORM_SOURCES CONFIGURE_DEPENDS
  platform/win32/window.cpp platform/win32/messages.cpp platform/win32/system.cpp
  platform/win32/wsprintf.cpp platform/win32/web_host.cpp
  platform/d3d8/*.cpp platform/d3dx8/*.cpp)
list(REMOVE_ITEM PLATFORM_SOURCES ${CMAKE_SOURCE_DIR}/platform/d3dx8/font_gdi.cpp)
add_library(grass_platform STATIC ${PLATFORM_SOURCES})
target_compile_options(grass_platform PRIVATE -O3)
# The page puts the overlay's font here before the demo starts.
target_compile_definitions(grass_platform PRIVATE
  GRASS_FONT_FILE="/fonts/LiberationSans-Bold.ttf"
  GRASS_WEB_THREADS=$<BOOL:${GRASS_WEB_THREADS}>)
target_include_directories(grass_platform PUBLIC platform/include)
target_link_libraries(grass_platform PUBLIC grass_gpu grass_png grass_jpeg grass_freetype)

file(GLOB DEMO_SOURCES CONFIGURE_DEPENDS app/*.cpp scene/*.cpp)
add_executable(grass ${DEMO_SOURCES})
target_link_libraries(grass PRIVATE grass_platform)

set(exports _main,_grass_web_start,_grass_web_box_closed,_grass_web_set_visible)
target_link_options(grass PRIVATE -O3 -sMODULARIZE=1 -sEXPORT_NAME=Grass -sENVIRONMENT=web,worker
  -sFORCE_FILESYSTEM=1 -sEXPORTED_RUNTIME_METHODS=FS -sEXPORTED_FUNCTIONS=${exports})
if(GRASS_WEB_THREADS)
  # Shared memory cannot grow cheaply: enough for the frame, textures and the
  # workers' stacks from the start. The workers are made before the demo
  # starts, so none has to wait on the page's thread to be created.
  target_link_options(grass PRIVATE -sINITIAL_MEMORY=256MB
    -sPTHREAD_POOL_SIZE=navigator.hardwareConcurrency+2)
else()
  # Asyncify keeps the unwound stack from WinMain down to the frame's Present.
  target_link_options(grass PRIVATE -sALLOW_MEMORY_GROWTH=1 -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=65536)
  set_target_properties(grass PROPERTIES OUTPUT_NAME grass-single)
endif()

# The lane conversions that stand in for Emscripten's, checked under node.
if(GRASS_TESTS AND NOT GRASS_WEB_THREADS)
  add_executable(grass_web_sse2_test tests/web/sse2_conversions_test.cpp)
  target_include_directories(grass_web_sse2_test PRIVATE ${CMAKE_SOURCE_DIR})
  # One file: node 18 and later would fetch() a separate .wasm by its path.
  target_link_options(grass_web_sse2_test PRIVATE -sENVIRONMENT=node -sSINGLE_FILE=1)
endif()
