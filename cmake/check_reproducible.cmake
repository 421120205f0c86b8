# Checks that a binary holds nothing of where or when it was built: neither
# the path of the source folder nor of the build folder (in debug
# information, __FILE__, symbol names), and for a PE file (PE=ON) no link
# time in its header. make reproducible builds the module twice to compare.
#   cmake -DBINARY=... -DFOLDERS=dir1,dir2 [-DPE=ON] -P check_reproducible.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" FOLDERS "${FOLDERS}")
set(problems)
file(STRINGS ${BINARY} found LENGTH_MINIMUM 4)
list(JOIN found "\n" text)
foreach(folder IN LISTS FOLDERS)
  string(FIND "${text}" "${folder}" at)
  if(NOT at EQUAL -1)
    # The string around the first place, for the message.
    set(from 0)
    if(at GREATER 40)
      math(EXPR from "${at} - 40")
    endif()
    string(SUBSTRING "${text}" ${from} 160 around)
    string(REGEX REPLACE "[\n;]+" " | " around "${around}")
    list(APPEND problems "the folder ${folder} is named, first in: ${around}")
  endif()
endforeach()
if(PE)
  # The COFF header's TimeDateStamp: 8 bytes after the "PE\0\0" that the
  # DOS header's e_lfanew (at 60) points to.
  file(READ ${BINARY} lfanew LIMIT 4 OFFSET 60 HEX)
  string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" lfanew "${lfanew}")
  math(EXPR stamp_at "0x${lfanew} + 8")
  file(READ ${BINARY} stamp LIMIT 4 OFFSET ${stamp_at} HEX)
  if(NOT stamp STREQUAL "00000000")
    list(APPEND problems "the PE header holds a link time (TimeDateStamp ${stamp})")
  endif()
endif()
if(problems)
  list(JOIN problems "\n  " problems)
  message(FATAL_ERROR "${BINARY} depends on where or when it was built:\n  ${problems}")
endif()
message(STATUS "${BINARY}: no folder of the build, no link time")
