# Cross compiling for Windows with Debian's mingw-w64 compilers, the posix
# thread model (GoogleTest needs std::mutex). The toolchain file of each
# architecture (mingw-w64-i686.cmake, mingw-w64-x86_64.cmake) sets
# CMAKE_SYSTEM_PROCESSOR, QUILLFEN_MINGW_PREFIX and QUILLFEN_WINE_RUN, then
# includes this one. Every runtime is linked in statically, winpthreads
# included, so the DLLs need no DLL beyond the system's.
set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_C_COMPILER NAMES ${QUILLFEN_MINGW_PREFIX}-gcc-posix ${QUILLFEN_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${QUILLFEN_MINGW_PREFIX}-g++-posix ${QUILLFEN_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${QUILLFEN_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUILLFEN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime and winpthreads go inside each binary.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine, through the project's wrapper for the
# architecture (one Wine prefix in the build folder, one server kept up).
get_filename_component(_quillfen_root ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_quillfen_root}/scripts/${QUILLFEN_WINE_RUN} --again-if-wine-crashes)
