# quillfen-host ending by LuaJIT's os.exit(code, true), which closes the Lua
# state before the process exits: from the script and from a Think hook,
# with and without --record. The status is the code (no crash at exit: the
# module calls nothing of the closed state then), and the recording is
# written.
#   cmake -DHOST=quillfen-host -DRUNNER=wine-run|... -DWORK=dir -P exit_closing_the_state.cmake
string(REPLACE "|" ";" runner "${RUNNER}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(failed FALSE)

function(run_case what code status record)
  set(args)
  if(record)
    file(WRITE "${WORK}/r.json" "OLD")
    list(APPEND args --record "${WORK}/r.json")
  endif()
  execute_process(COMMAND ${runner} "${HOST}" ${args} -e "${code}"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result STREQUAL "${status}")
    message(SEND_ERROR "${what}: status ${result}, not ${status}\n${out}${err}")
    return()
  endif()
  if(record)
    file(READ "${WORK}/r.json" recording)
    string(JSON name ERROR_VARIABLE bad GET "${recording}" self name)
    if(bad OR NOT name STREQUAL "Quill")
      message(SEND_ERROR "${what}: the recording was not written: ${recording}\n${out}${err}")
      return()
    endif()
  endif()
  message(STATUS "${what}: status ${result}")
endfunction()

foreach(record IN ITEMS FALSE TRUE)
  run_case("from the script, --record ${record}" "os.exit(3, true)" 3 ${record})
  run_case("from a Think hook, --record ${record}"
    "hook.Add('Think', 'x', function() if FrameNumber() == 2 then os.exit(5, true) end end)" 5 ${record})
endforeach()
