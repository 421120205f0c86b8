# 64-bit Windows: Debian's mingw-w64 x86-64 compilers
# (g++-mingw-w64-x86-64), against the 64-bit client library,
# steamclient64.dll.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(QUILLFEN_MINGW_PREFIX x86_64-w64-mingw32)
set(QUILLFEN_WINE_RUN wine64-run)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
