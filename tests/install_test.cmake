# The installed tree works on its own: installs the build into a fresh
# DESTDIR under PREFIX, then runs a script with the installed quillfen-host
# (which must find the installed module and simulated client beside itself,
# and the companion library where require looks), checks the files a script
# author uses are there, and runs the busted example from the installed
# examples.
#
# With LUACHECK, an addon is checked with the installed luacheck definitions;
# with SOURCE, make install of that source tree is run too.
#
#   cmake -DBUILD=DIR -DWORK=DIR [-DBUSTED=PROGRAM] [-DLUACHECK=PROGRAM] [-DSOURCE=DIR] -P install_test.cmake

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

# The luacheck definitions from the install, without a copy in the addon:
# its .luacheckrc is the installed example, luacheck finds the definitions
# on Lua's path, and reports the misspelt function of the addon alone (the
# busted test's globals known).
if(LUACHECK)
  set(addon ${WORK}/addon)
  file(REMOVE_RECURSE ${addon})
  file(MAKE_DIRECTORY ${addon}/tests)
  file(COPY_FILE ${root}/share/quillfen/luacheck/example.luacheckrc ${addon}/.luacheckrc)
  file(WRITE ${addon}/addon.lua "print(quillfen.FriendCount(4), quillfen.FreindCount(4))\n")
  file(WRITE ${addon}/tests/addon_test.lua
    "describe('the addon', function() it('counts', function() assert.is_true(quillfen.FriendCount(4) >= 0) end) end)\n")
  set(ENV{LUA_PATH} "${root}/share/lua/5.1/?.lua;;")
  execute_process(COMMAND ${LUACHECK} --no-color --formatter plain --no-cache .
    WORKING_DIRECTORY ${addon} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  unset(ENV{LUA_PATH})
  if(NOT status EQUAL 1 OR NOT output MATCHES "^[./]*addon.lua:1:[0-9]+: accessing undefined field 'FreindCount' of global 'quillfen'\n$")
    list(APPEND problems "luacheck with the installed definitions ended with ${status} and printed:\n${output}")
  endif()
  file(REMOVE_RECURSE ${addon})
endif()

# make install puts the files exactly where PREFIX and DESTDIR say, whatever
# they hold (quotes, backquotes, make's and the shell's $, a ';', a space):
# nothing of them runs. A backslash, which cmake reads as a folder
# separator, is refused, and nothing is installed.
find_program(MAKE_PROGRAM NAMES make gmake)
if(SOURCE AND MAKE_PROGRAM)
  set(ENV{MAKEFLAGS} "")
  set(ENV{MAKELEVEL} "")
  set(ran ${WORK}/ran)
  file(REMOVE ${ran})
  set(odd [=[a"b`touch RAN`c$(shell touch RAN)d$$HOME${HOME};e'f g]=])
  string(REPLACE "RAN" "${ran}" odd "${odd}")
  set(odd_destdir "${WORK}/dest/x ${odd}")
  set(odd_prefix "/opt/${odd}")
  foreach(case IN ITEMS odd backslash)
    file(REMOVE_RECURSE ${WORK}/dest)
    file(MAKE_DIRECTORY ${WORK}/dest)
    if(case STREQUAL "odd")
      set(prefix_given "${odd_prefix}")
    else()
      set(prefix_given "/opt/a\\b")
    endif()
    execute_process(COMMAND ${MAKE_PROGRAM} -C ${SOURCE} --no-print-directory -o build install "INSTALL_FROM=${BUILD}"
        "PREFIX=${prefix_given}" "DESTDIR=${odd_destdir}"
      RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    file(GLOB_RECURSE installed LIST_DIRECTORIES false ${WORK}/dest/*)
    if(case STREQUAL "odd")
      if(NOT status EQUAL 0 OR NOT EXISTS "${odd_destdir}${odd_prefix}/bin/quillfen-host"
          OR NOT EXISTS "${odd_destdir}${odd_prefix}/share/quillfen/README.md")
        list(APPEND problems "make install PREFIX='${prefix_given}' ended with ${status}, not installed there:\n${output}")
      endif()
      # (A path with a ';' is several items of a list: the two lists are
      # alike when every file is in the prefix.)
      file(GLOB_RECURSE in_prefix LIST_DIRECTORIES false "${odd_destdir}${odd_prefix}/*")
      list(LENGTH installed all_count)
      list(LENGTH in_prefix prefix_count)
      if(NOT all_count EQUAL prefix_count OR all_count LESS 10)
        list(APPEND problems "make install PREFIX='${prefix_given}' put files outside DESTDIR and PREFIX")
      endif()
    elseif(status EQUAL 0 OR NOT output MATCHES "cannot hold a backslash" OR installed)
      list(APPEND problems "make install PREFIX='${prefix_given}' was not refused (${status}):\n${output}")
    endif()
    if(EXISTS ${ran})
      list(APPEND problems "make install PREFIX='${prefix_given}' ran a command of it")
    endif()
  endforeach()
  file(REMOVE_RECURSE ${WORK}/dest)
  unset(ENV{MAKEFLAGS})
  unset(ENV{MAKELEVEL})
endif()

file(REMOVE_RECURSE ${destdir})
if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "${text}")
endif()
