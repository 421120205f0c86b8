# The installed tree works on its own: installs the build into a fresh
# DESTDIR under PREFIX, then runs a script with the installed quillfen-host
# (which must find the installed module and simulated client beside itself,
# and the companion library where require looks), checks the files a script
# author uses are there, and runs the busted example from the installed
# examples.
#
#   cmake -DBUILD=DIR -DWORK=DIR [-DBUSTED=PROGRAM] -P install_test.cmake

cmake_minimum_required(VERSION 3.25)

set(prefix /opt/quillfen)
set(destdir ${WORK}/destdir)
set(root ${destdir}${prefix})
file(REMOVE_RECURSE ${destdir})

set(problems)

set(ENV{DESTDIR} ${destdir})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
unset(ENV{DESTDIR})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${output}")
endif()
# Nothing outside DESTDIR: the link is relative.
file(READ_SYMLINK ${root}/bin/quillfen-host link)
if(link MATCHES "^/")
  list(APPEND problems "bin/quillfen-host links to ${link}, not a relative path")
endif()

foreach(file IN ITEMS share/lua/5.1/quillfenlib.lua share/quillfen/README.md share/quillfen/docs/api.md
    share/quillfen/docs/testing.md share/quillfen/types/quillfen.lua share/quillfen/types/quillfen_world.lua
    share/quillfen/luacheck/quillfen.lua share/quillfen/luacheck/quillfen_host.lua
    share/quillfen/luacheck/example.luacheckrc share/quillfen/lua/quillfenlib.lua
    share/quillfen/examples/party/.busted)
  if(NOT EXISTS ${root}/${file})
    list(APPEND problems "${file} is not installed")
  endif()
endforeach()

file(WRITE ${WORK}/script.lua [[
local Q = require("quillfenlib")
print(quillfen.GetName(), Q.steamID64(quillfen.LocalCSteamID()), Q.Event.FriendStatusChanged)
print(require("quillfen.world").RunFrames(2))
]])
set(ENV{LUA_PATH} "${root}/share/lua/5.1/?.lua;;")
execute_process(COMMAND ${root}/bin/quillfen-host --frames 0 ${WORK}/script.lua
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
unset(ENV{LUA_PATH})
if(NOT status EQUAL 0 OR NOT output MATCHES "^[^\t]+\t7656[0-9]+\tQuillfenFriendStatusChanged\n2\n$")
  list(APPEND problems "the script ended with ${status} and printed:\n${output}${errors}")
endif()

if(BUSTED)
  execute_process(COMMAND ${root}/bin/quillfen-host --scenario party.json ${BUSTED} -o TAP
    WORKING_DIRECTORY ${root}/share/quillfen/examples/party
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR NOT output MATCHES "\nok 1 - [^\n]*\n(.*\n)?1\\.\\.[1-9][0-9]*\n" OR output MATCHES "not ok")
    list(APPEND problems "the busted example ended with ${status} and printed:\n${output}${errors}")
  endif()
endif()

file(REMOVE_RECURSE ${destdir})
if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "${text}")
endif()
