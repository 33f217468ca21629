# grass.exe: app/ and scene/ compiled against MinGW-w64's windows.h and d3d8.h,
# linked statically with our D3DX 8 so that it imports system DLLs only.
# GRASS_WINDOWS_DEPS is the prefix holding the static libpng and libjpeg
# (scripts/build-windows.sh builds them there).
set(GRASS_WINDOWS_DEPS "" CACHE PATH "Prefix of the static libpng and libjpeg for this target")
if(NOT GRASS_WINDOWS_DEPS)
  message(FATAL_ERROR "Set GRASS_WINDOWS_DEPS (scripts/build-windows.sh does)")
endif()

# Static archives by full path: zlib's import library sits beside its archive.
function(grass_static_import name archive include_dir)
  if(NOT EXISTS ${archive})
    message(FATAL_ERROR "${archive} is missing")
  endif()
  add_library(${name} STATIC IMPORTED)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${archive}
                        INTERFACE_INCLUDE_DIRECTORIES ${include_dir})
endfunction()
set(mingw_root /usr/${GRASS_MINGW_TRIPLE})
grass_static_import(grass_zlib ${mingw_root}/lib/libz.a ${mingw_root}/include)
grass_static_import(grass_png ${GRASS_WINDOWS_DEPS}/lib/libpng16.a ${GRASS_WINDOWS_DEPS}/include)
grass_static_import(grass_jpeg ${GRASS_WINDOWS_DEPS}/lib/libjpeg.a ${GRASS_WINDOWS_DEPS}/include)
set_target_properties(grass_png PROPERTIES INTERFACE_LINK_LIBRARIES grass_zlib)

# The d3d8 import library: MinGW's where it has one, else ours from d3d8.def.
find_library(GRASS_D3D8_IMPORT d3d8 NO_CMAKE_PATH NO_CMAKE_ENVIRONMENT_PATH)
if(GRASS_D3D8_IMPORT)
  add_library(grass_d3d8 UNKNOWN IMPORTED)
  set_target_properties(grass_d3d8 PROPERTIES IMPORTED_LOCATION ${GRASS_D3D8_IMPORT})
else()
  set(import ${CMAKE_BINARY_DIR}/libd3d8.a)
  add_custom_command(OUTPUT ${import}
                     COMMAND ${CMAKE_DLLTOOL} -d ${CMAKE_SOURCE_DIR}/platform/windows/d3d8.def
                             -l ${import}
                     DEPENDS ${CMAKE_SOURCE_DIR}/platform/windows/d3d8.def)
  add_custom_target(grass_d3d8_import DEPENDS ${import})
  add_library(grass_d3d8 STATIC IMPORTED)
  set_target_properties(grass_d3d8 PROPERTIES IMPORTED_LOCATION ${import})
  add_dependencies(grass_d3d8 grass_d3d8_import)
endif()

# Only d3dx8.h of our headers: windows.h and d3d8.h are MinGW's.
set(GRASS_D3DX_INCLUDE ${CMAKE_BINARY_DIR}/d3dx-include)
configure_file(platform/include/d3dx8.h ${GRASS_D3DX_INCLUDE}/d3dx8.h COPYONLY)

add_compile_options(-static)
add_link_options(-static -static-libgcc -static-libstdc++)

# D3DX 8 over the public Direct3D 8 interface, with a GDI glyph source.
file(GLOB D3DX_SOURCES CONFIGURE_DEPENDS platform/d3dx8/*.cpp platform/common/*.cpp)
list(REMOVE_ITEM D3DX_SOURCES ${CMAKE_SOURCE_DIR}/platform/d3dx8/font_cache.cpp)
add_library(grass_d3dx STATIC ${D3DX_SOURCES}
  platform/shader/validate.cpp platform/shader/opcodes.cpp platform/shader/declaration.cpp)
target_compile_options(grass_d3dx PRIVATE -O3)
target_include_directories(grass_d3dx PUBLIC ${GRASS_D3DX_INCLUDE})
target_link_libraries(grass_d3dx PUBLIC grass_png grass_jpeg grass_d3d8 gdi32)

# The demo's objects, linked whole: the C runtime's reference to WinMain comes
# after every library on the link line.
file(GLOB DEMO_SOURCES CONFIGURE_DEPENDS app/*.cpp scene/*.cpp)
add_library(grass_demo OBJECT ${DEMO_SOURCES})
target_link_libraries(grass_demo PUBLIC grass_d3dx user32)

add_executable(grass WIN32 $<TARGET_OBJECTS:grass_demo>)
target_link_libraries(grass PRIVATE grass_demo)

# ---- Test programs, run under Wine by the Linux build's tests ----
if(GRASS_TESTS AND EXISTS /usr/src/googletest/googletest/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_subdirectory(tests/windows)
endif()
