# 32-bit Windows: Debian's mingw-w64 i686 compilers (g++-mingw-w64-i686),
# against the 32-bit client library, steamclient.dll.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QUILLFEN_MINGW_PREFIX i686-w64-mingw32)
set(QUILLFEN_WINE_RUN wine-run)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
# Floating point in SSE2 registers, as MSVC has built 32-bit code by default
# since Visual Studio 2012 (/arch:SSE2), rather than the x87 stack: every
# machine that runs Windows 8 or later, which is every one Steam supports,
# has SSE2. An unsigned 32-bit number becomes a double without the x87
# round trip through memory (two 32-bit stores, then one 64-bit load the
# processor cannot forward from them).
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
