# What the Windows builds take in place of the Linux packages:
#  - Lua 5.1 built from Debian's source package as lua51.dll, the name Lua C
#    modules for Windows import the Lua API from; or, with QUILLFEN_LUA
#    luajit, LuaJIT's lua51.dll cross-built from Debian's source;
#  - nlohmann/json's headers, copied into the build folder (its package
#    points at /usr/include, which holds the Linux C headers);
#  - GoogleTest built from Debian's sources (/usr/src/googletest, package googletest).
# scripts/install-windows-deps.sh installs all of them.

# The client library of the architecture, as the real client names it: the
# module imports its exports from it, the simulated client's face is built
# under that name.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(QUILLFEN_CLIENT_DLL steamclient.dll)
  set(QUILLFEN_MSVC_TARGET i686-pc-windows-msvc)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QUILLFEN_CLIENT_DLL steamclient64.dll)
  set(QUILLFEN_MSVC_TARGET x86_64-pc-windows-msvc)
else()
  message(FATAL_ERROR "A Windows build is 32-bit or 64-bit, not ${CMAKE_SIZEOF_VOID_P} bytes a pointer")
endif()

# What scripts/test-windows.sh needs to know of this build, one key=value a
# line: the Wine wrapper, the client library's name, the Lua engine.
file(WRITE ${CMAKE_BINARY_DIR}/windows-build.txt
  "runner=${QUILLFEN_WINE_RUN}\nclient=${QUILLFEN_CLIENT_DLL}\nlua=${QUILLFEN_LUA}\n")

# DLLs with MSVC's ABI: the simulated client's face, the tests' own client.
include(${CMAKE_CURRENT_LIST_DIR}/msvc_face.cmake)

# windows.h without the COM headers (their `interface` macro) and without
# min and max macros.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX)

# quillfen_import_library_from(TARGET LIBRARY): what links TARGET links the
# import library LIBRARY of a DLL that is not this build's (LuaJIT's, another
# build's), named by its path from the linking target's folder. GNU ld
# orders a program's import tables by the paths of the import libraries it
# is given, so a full path would sort before or after the system's own
# libraries as the tree lies, and the same commit give other bytes in
# another folder; this build's own libraries are named so already.
function(quillfen_import_library_from target library)
  set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_LIBRARIES
    "-Wl,$<PATH:RELATIVE_PATH,${library},$<TARGET_PROPERTY:BINARY_DIR>>")
  set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_DEPENDS ${library})
endfunction()

if(QUILLFEN_LUA STREQUAL "luajit")
  # LuaJIT as games embed it: lua51.dll cross-built from Debian's source,
  # imported, and copied beside the programs that load it.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(_luajit_arch win32)
  else()
    set(_luajit_arch win64)
  endif()
  set(QUILLFEN_LUAJIT_DIR ${PROJECT_SOURCE_DIR}/third_party/luajit/${_luajit_arch} CACHE PATH
    "LuaJIT for this architecture: lua51.dll, its import library and headers (scripts/install-windows-deps.sh)")
  if(NOT EXISTS ${QUILLFEN_LUAJIT_DIR}/lua51.dll OR NOT EXISTS ${QUILLFEN_LUAJIT_DIR}/include/luajit.h
     OR NOT EXISTS ${QUILLFEN_LUAJIT_DIR}/jit/v.lua)
    message(FATAL_ERROR "No LuaJIT in ${QUILLFEN_LUAJIT_DIR}: run scripts/install-windows-deps.sh")
  endif()
  file(COPY ${QUILLFEN_LUAJIT_DIR}/lua51.dll DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  # Its jit.* modules where LuaJIT's own path looks for them: lua/jit/
  # beside the program.
  file(COPY ${QUILLFEN_LUAJIT_DIR}/jit DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/lua)
  add_library(lua51 INTERFACE IMPORTED)
  set_target_properties(lua51 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${QUILLFEN_LUAJIT_DIR}/include)
  quillfen_import_library_from(lua51 ${QUILLFEN_LUAJIT_DIR}/libluajit-5.1.dll.a)
else()
  set(QUILLFEN_LUA_SOURCE ${PROJECT_SOURCE_DIR}/third_party/lua5.1 CACHE PATH "Lua 5.1 source tree (Debian's lua5.1 source package)")
  if(NOT EXISTS ${QUILLFEN_LUA_SOURCE}/src/lua.h)
    message(FATAL_ERROR "No Lua 5.1 source in ${QUILLFEN_LUA_SOURCE}: run scripts/install-windows-deps.sh")
  endif()

  set(_lua_src ${QUILLFEN_LUA_SOURCE}/src)
  add_library(lua51 SHARED
    ${_lua_src}/lapi.c ${_lua_src}/lcode.c ${_lua_src}/ldebug.c ${_lua_src}/ldo.c ${_lua_src}/ldump.c
    ${_lua_src}/lfunc.c ${_lua_src}/lgc.c ${_lua_src}/llex.c ${_lua_src}/lmem.c ${_lua_src}/lobject.c
    ${_lua_src}/lopcodes.c ${_lua_src}/lparser.c ${_lua_src}/lstate.c ${_lua_src}/lstring.c
    ${_lua_src}/ltable.c ${_lua_src}/ltm.c ${_lua_src}/lundump.c ${_lua_src}/lvm.c ${_lua_src}/lzio.c
    ${_lua_src}/lauxlib.c ${_lua_src}/lbaselib.c ${_lua_src}/ldblib.c ${_lua_src}/liolib.c
    ${_lua_src}/lmathlib.c ${_lua_src}/loslib.c ${_lua_src}/ltablib.c ${_lua_src}/lstrlib.c
    ${_lua_src}/loadlib.c ${_lua_src}/linit.c)
  # Compiled as C: its errors are longjmps, as in the Linux PUC Lua build.
  set_target_properties(lua51 PROPERTIES PREFIX "" OUTPUT_NAME lua51 C_STANDARD 99 C_EXTENSIONS ON)
  target_compile_definitions(lua51 PRIVATE LUA_BUILD_AS_DLL)
  target_compile_options(lua51 PRIVATE -w)
  target_include_directories(lua51 PUBLIC ${_lua_src} ${QUILLFEN_LUA_SOURCE}/etc)
endif()

# Lua as the host embeds it, and as Lua C modules link it.
add_library(quillfen_lua INTERFACE)
target_link_libraries(quillfen_lua INTERFACE lua51)
add_library(quillfen_lua_api INTERFACE)
target_link_libraries(quillfen_lua_api INTERFACE lua51)

# nlohmann/json, header only.
find_path(_json_header nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_json_copy ${CMAKE_BINARY_DIR}/third_party/json/include)
file(COPY ${_json_header}/nlohmann DESTINATION ${_json_copy})
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${_json_copy})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

if(QUILLFEN_TESTS)
  set(QUILLFEN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (package googletest)")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(${QUILLFEN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/third_party/googletest EXCLUDE_FROM_ALL)
  foreach(_t gtest gtest_main)
    if(NOT TARGET GTest::${_t})
      add_library(GTest::${_t} ALIAS ${_t})
    endif()
    target_compile_options(${_t} PRIVATE -w)
  endforeach()
endif()

# Test programs are listed when CTest runs them, under Wine, not at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
