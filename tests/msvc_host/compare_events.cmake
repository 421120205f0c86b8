# The MSVC-ABI test host's whole run, given the module's function rows, and
# its events beside the reference host's on the same world: the same lines,
# in the same order.
#   cmake -DRUNNER=wine-run|--again-if-wine-crashes -DROWS_LIST=function_rows_list.exe
#         -DMSVC_HOST=msvc_host.exe -DREFERENCE_HOST=quillfen-host.exe -DSCRIPT=print_events.lua
#         -DSCENARIO=demo.json -P compare_events.cmake
# Both hosts load the world from SCENARIO: the MSVC-ABI host through the
# simulated client's plain C interface.
string(REPLACE "|" ";" runner "${RUNNER}")

# The rows, four words each, on the host's command line after --rows.
execute_process(COMMAND ${runner} ${ROWS_LIST} RESULT_VARIABLE rows_status OUTPUT_VARIABLE rows
  ERROR_VARIABLE rows_errors)
string(REGEX MATCHALL "[^ \t\r\n]+" row_words "${rows}")
if(NOT rows_status EQUAL 0 OR row_words STREQUAL "")
  message(FATAL_ERROR "the function rows' list failed (status ${rows_status})\n${rows_errors}")
endif()

execute_process(COMMAND ${runner} ${MSVC_HOST} --scenario ${SCENARIO} --rows ${row_words}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}")
if(NOT status EQUAL 0 OR NOT output MATCHES "msvc host: [0-9]+ checks, 0 failed")
  message(FATAL_ERROR "the MSVC-ABI host failed (status ${status})\n${errors}")
endif()

execute_process(COMMAND ${runner} ${REFERENCE_HOST} --scenario ${SCENARIO} --frames 12 ${SCRIPT}
  RESULT_VARIABLE reference_status OUTPUT_VARIABLE reference ERROR_VARIABLE reference_errors)
if(NOT reference_status EQUAL 0)
  message(FATAL_ERROR "the reference host failed (status ${reference_status})\n${reference_errors}")
endif()

# The event lines of a run's output, as one text.
function(event_lines text out)
  string(REGEX MATCHALL "event [^\n]*" lines "${text}")
  list(JOIN lines "\n" joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()
event_lines("${output}" seen)
event_lines("${reference}" expected)
list(LENGTH expected count)
if(NOT seen STREQUAL expected OR expected STREQUAL "")
  message(FATAL_ERROR "the events differ\n--- the MSVC-ABI host:\n${seen}\n--- the reference host:\n${expected}")
endif()
string(REGEX MATCHALL "event " events "${expected}")
list(LENGTH events count)
message("the same ${count} events as the reference host, in its order")
