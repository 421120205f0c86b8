# The MSVC-ABI test host's whole run, and its events beside the reference
# host's on the same world: the same lines, in the same order.
#   cmake -DRUNNER=wine-run|--again-if-wine-crashes -DMSVC_HOST=msvc_host.exe
#         -DREFERENCE_HOST=quillfen-host.exe -DSCRIPT=print_events.lua -P compare_events.cmake
string(REPLACE "|" ";" runner "${RUNNER}")

execute_process(COMMAND ${runner} ${MSVC_HOST} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}")
if(NOT status EQUAL 0 OR NOT output MATCHES "msvc host: [0-9]+ checks, 0 failed")
  message(FATAL_ERROR "the MSVC-ABI host failed (status ${status})\n${errors}")
endif()

execute_process(COMMAND ${runner} ${REFERENCE_HOST} --frames 12 ${SCRIPT}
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
