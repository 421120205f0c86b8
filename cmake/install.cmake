# make install / cmake --install: quillfen-host with the module, the
# simulated client and its simulator in one folder, where the host finds
# them beside itself (PREFIX/lib/quillfen), the command PREFIX/bin/quillfen-host
# a link to it (the host finds its folder through the link); the companion
# library and the luacheck definitions where Lua's require finds them
# (PREFIX/share/lua/5.1, on the default path of Debian's lua5.1, which runs
# luacheck, and LuaJIT for /usr and /usr/local); and the folder
# that a Windows user gets from make dist, PREFIX/share/quillfen: the guide,
# the reference, the annotations, the examples, the companion library and
# the luacheck definitions, laid out as in the source so their links hold.
# The Windows builds are given out by make dist instead.
include(GNUInstallDirs)

set(QUILLFEN_INSTALL_HOSTDIR ${CMAKE_INSTALL_LIBDIR}/quillfen)
set(QUILLFEN_INSTALL_SHAREDIR ${CMAKE_INSTALL_DATADIR}/quillfen)

install(TARGETS quillfen-host RUNTIME DESTINATION ${QUILLFEN_INSTALL_HOSTDIR})
install(TARGETS gm_quillfen steamclient steamsim LIBRARY DESTINATION ${QUILLFEN_INSTALL_HOSTDIR})

# The link, relative, so that the tree can move (and DESTDIR stays out of it).
file(RELATIVE_PATH _host_from_bin /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${QUILLFEN_INSTALL_HOSTDIR}/quillfen-host)
install(CODE "
  set(_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${_bin}\")
  file(REMOVE \"\${_bin}/quillfen-host\")
  message(STATUS \"Installing: \${_bin}/quillfen-host -> ${_host_from_bin}\")
  file(CREATE_LINK \"${_host_from_bin}\" \"\${_bin}/quillfen-host\" SYMBOLIC)
")

install(FILES lua/quillfenlib.lua DESTINATION ${CMAKE_INSTALL_DATADIR}/lua/5.1)
# The luacheck definitions where an addon's .luacheckrc requires them
# (require "luacheck.quillfen") without a copy of its own.
install(FILES luacheck/quillfen.lua luacheck/quillfen_host.lua DESTINATION ${CMAKE_INSTALL_DATADIR}/lua/5.1/luacheck)

install(FILES README.md DESTINATION ${QUILLFEN_INSTALL_SHAREDIR})
install(DIRECTORY docs types examples lua luacheck DESTINATION ${QUILLFEN_INSTALL_SHAREDIR})
