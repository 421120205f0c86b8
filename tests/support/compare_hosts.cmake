# A test host's whole run beside the reference host's on the same world and
# script: the test host's own checks pass, and the two print the same lines
# and leave the same transcript, byte for byte. Both run in SOURCE (a
# script may load the project's files by their paths there).
#   cmake -DHOST=c_host -DLABEL="c host" -DREFERENCE_HOST=quillfen-host -DBIN=bin
#         -DSCENARIO=world.json -DSCRIPT=cases.lua -DSOURCE=dir -DWORK=dir -P compare_hosts.cmake
# The test host is run as HOST BIN SCENARIO SCRIPT TRANSCRIPT and ends its
# output with "LABEL: N checks, 0 failed"; its lines that begin with
# "LABEL: " are its own.
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${HOST} ${BIN} ${SCENARIO} ${SCRIPT} ${WORK}/host.jsonl WORKING_DIRECTORY ${SOURCE}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
string(REGEX MATCHALL "${LABEL}: [^\n]*" summary "${output}")
message("${summary}")
if(NOT status EQUAL 0 OR NOT output MATCHES "${LABEL}: [0-9]+ checks, 0 failed")
  message(FATAL_ERROR "the ${LABEL} failed (status ${status})\n${output}\n${errors}")
endif()

execute_process(COMMAND ${REFERENCE_HOST} --scenario ${SCENARIO} --transcript ${WORK}/reference.jsonl
    --state ${SCRIPT} --state ${SCRIPT} WORKING_DIRECTORY ${SOURCE}
  RESULT_VARIABLE reference_status OUTPUT_VARIABLE reference ERROR_VARIABLE reference_errors)
if(NOT reference_status MATCHES "^[01]$")
  message(FATAL_ERROR "the reference host failed (status ${reference_status})\n${reference_errors}")
endif()

string(REGEX REPLACE "${LABEL}: [^\n]*\n" "" lines "${output}")
if(NOT lines STREQUAL reference OR reference STREQUAL "")
  file(WRITE ${WORK}/host.out "${lines}")
  file(WRITE ${WORK}/reference.out "${reference}")
  message(FATAL_ERROR "the two hosts printed different lines: diff ${WORK}/host.out ${WORK}/reference.out")
endif()
file(READ ${WORK}/host.jsonl transcript)
file(READ ${WORK}/reference.jsonl reference_transcript)
if(NOT transcript STREQUAL reference_transcript OR transcript STREQUAL "")
  message(FATAL_ERROR "the transcripts differ: diff ${WORK}/host.jsonl ${WORK}/reference.jsonl")
endif()
string(REGEX MATCHALL "\n" newlines "${reference}")
list(LENGTH newlines count)
message("the same ${count} lines and transcript as the reference host")
