# 32-bit Windows: Debian's mingw-w64 i686 compilers (g++-mingw-w64-i686),
# against the 32-bit client library, steamclient.dll.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QUILLFEN_MINGW_PREFIX i686-w64-mingw32)
set(QUILLFEN_WINE_RUN wine-run)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
