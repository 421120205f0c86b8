# Checks what a Linux shared library shows the loader, from `objdump -p` and
# `objdump -T`:
#   cmake -DOBJDUMP=... -DLIBRARY=... -DEXPORTS=a,b -DNEEDED=x.so,y.so
#         -DGLIBC_AT_MOST=2.17 -P check_so.cmake
# EXPORTS is the whole list of the functions it defines for others; NEEDED,
# the libraries it may name (DT_NEEDED); it has no RPATH or RUNPATH; no
# symbol it takes from glibc is of a version above GLIBC_AT_MOST.
cmake_minimum_required(VERSION 3.25)
foreach(list_setting EXPORTS NEEDED)
  string(REPLACE "," ";" ${list_setting} "${${list_setting}}")
endforeach()
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
execute_process(COMMAND ${OBJDUMP} -T ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE status2)
if(NOT status EQUAL 0 OR NOT status2 EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} cannot read ${LIBRARY}")
endif()
set(faults "")

string(REGEX MATCHALL "NEEDED +[^\n]+" needed_lines "${headers}")
foreach(line IN LISTS needed_lines)
  string(REGEX REPLACE "NEEDED +" "" name "${line}")
  string(STRIP "${name}" name)
  if(NOT name IN_LIST NEEDED)
    list(APPEND faults "it needs ${name}")
  endif()
endforeach()
if(headers MATCHES "(RPATH|RUNPATH) +([^\n]+)")
  list(APPEND faults "it has ${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
endif()

# Defined functions: " g    DF .text ... name".
string(REPLACE "\n" ";" symbol_lines "${symbols}")
set(exports "")
set(highest "0")
foreach(line IN LISTS symbol_lines)
  if(line MATCHES " g +DF \\.text[^\n]* ([^ ]+)$")
    list(APPEND exports "${CMAKE_MATCH_1}")
  endif()
  if(line MATCHES "\\(GLIBC_([0-9.]+)\\)")
    if(CMAKE_MATCH_1 VERSION_GREATER highest)
      set(highest "${CMAKE_MATCH_1}")
      set(highest_line "${line}")
    endif()
  endif()
endforeach()
list(SORT exports)
list(SORT EXPORTS)
if(NOT exports STREQUAL EXPORTS)
  list(APPEND faults "it exports ${exports}, not ${EXPORTS}")
endif()
if(highest VERSION_GREATER GLIBC_AT_MOST)
  list(APPEND faults "it needs glibc ${highest}: ${highest_line}")
endif()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "${LIBRARY}:\n  ${text}")
endif()
message("${LIBRARY}: exports ${exports}; needs glibc ${highest} at the most; no RUNPATH")
