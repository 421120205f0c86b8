# Runs a program and checks how it ended:
#
#   cmake -DSTATUS=N [-DLAST_LINE=TEXT] [-DWARNINGS_OF=FILE] -P expect.cmake -- PROGRAM ARGS...
#
# STATUS      the exit status it must have
# LAST_LINE   the last line it must print (a script's own "done" line, so that
#             a script that stopped early without an error still fails)
# WARNINGS_OF a Lua file checked by luacheck (--formatter plain): each of its
#             lines that ends in "--> MESSAGE" must be reported with that
#             message, and no other line may be reported
#
# The program runs without a shell; its output (standard output and error
# together) is shown when a check fails.

cmake_minimum_required(VERSION 3.25)

set(command)
set(after_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_separator)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "expect.cmake: no program after --")
endif()

execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)

set(problems)
if(NOT status STREQUAL STATUS)
  list(APPEND problems "exit status ${status}, expected ${STATUS}")
endif()

if(DEFINED LAST_LINE)
  string(STRIP "${output}" stripped)
  string(REGEX MATCH "[^\n]*$" final "${stripped}")
  if(NOT final STREQUAL LAST_LINE)
    list(APPEND problems "last line '${final}', expected '${LAST_LINE}'")
  endif()
endif()

if(DEFINED WARNINGS_OF)
  # "LINE: MESSAGE" for every line the file expects to be reported...
  set(expected)
  file(STRINGS "${WARNINGS_OF}" lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "--> (.*)$")
      list(APPEND expected "${number}: ${CMAKE_MATCH_1}")
    endif()
  endforeach()
  # ... and for every line luacheck reported, whatever path it printed.
  set(reported)
  string(REPLACE "\n" ";" output_lines "${output}")
  foreach(line IN LISTS output_lines)
    if(line MATCHES ":([0-9]+):[0-9]+: (.*)$")
      list(APPEND reported "${CMAKE_MATCH_1}: ${CMAKE_MATCH_2}")
    endif()
  endforeach()
  if(NOT expected)
    list(APPEND problems "${WARNINGS_OF} expects no warning: nothing to check")
  endif()
  foreach(warning IN LISTS expected)
    if(NOT warning IN_LIST reported)
      list(APPEND problems "not reported: line ${warning}")
    endif()
  endforeach()
  foreach(warning IN LISTS reported)
    if(NOT warning IN_LIST expected)
      list(APPEND problems "reported but not expected: line ${warning}")
    endif()
  endforeach()
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${command}\n  ${text}\n--- output:\n${output}")
endif()
