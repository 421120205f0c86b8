# The libc++ host's whole run beside the reference host's on the same world
# and script: the libc++ host's own checks pass, and the two print the same
# lines and leave the same transcript, byte for byte.
#   cmake -DLIBCXX_HOST=libcxx_host -DREFERENCE_HOST=quillfen-host -DBIN=bin
#         -DSCENARIO=world.json -DSCRIPT=cases.lua -DWORK=dir -P compare.cmake
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${LIBCXX_HOST} ${BIN} ${SCENARIO} ${SCRIPT} ${WORK}/libcxx.jsonl
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
string(REGEX MATCHALL "libcxx host: [^\n]*" summary "${output}")
message("${summary}")
if(NOT status EQUAL 0 OR NOT output MATCHES "libcxx host: [0-9]+ checks, 0 failed")
  message(FATAL_ERROR "the libc++ host failed (status ${status})\n${output}\n${errors}")
endif()

execute_process(COMMAND ${REFERENCE_HOST} --scenario ${SCENARIO} --transcript ${WORK}/reference.jsonl
    --state ${SCRIPT} --state ${SCRIPT}
  RESULT_VARIABLE reference_status OUTPUT_VARIABLE reference ERROR_VARIABLE reference_errors)
if(NOT reference_status MATCHES "^[01]$")
  message(FATAL_ERROR "the reference host failed (status ${reference_status})\n${reference_errors}")
endif()

string(REGEX REPLACE "libcxx host: [^\n]*\n" "" lines "${output}")
if(NOT lines STREQUAL reference OR reference STREQUAL "")
  file(WRITE ${WORK}/libcxx.out "${lines}")
  file(WRITE ${WORK}/reference.out "${reference}")
  message(FATAL_ERROR "the two hosts printed different lines: diff ${WORK}/libcxx.out ${WORK}/reference.out")
endif()
file(READ ${WORK}/libcxx.jsonl transcript)
file(READ ${WORK}/reference.jsonl reference_transcript)
if(NOT transcript STREQUAL reference_transcript OR transcript STREQUAL "")
  message(FATAL_ERROR "the transcripts differ: diff ${WORK}/libcxx.jsonl ${WORK}/reference.jsonl")
endif()
string(REGEX MATCHALL "\n" newlines "${reference}")
list(LENGTH newlines count)
message("the same ${count} lines and transcript as the reference host")
