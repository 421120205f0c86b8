# A Windows build that takes the module and the simulated client (steamsim
# and its MSVC-ABI face) from another build of the same architecture,
# QUILLFEN_WINDOWS_MODULE_FROM, instead of building its own: the LuaJIT
# builds take the PUC builds' (CMakePresets.json). The module links no Lua,
# so the same DLL is tested with the other engine; this build makes only
# what embeds the host (the host, its tools, the test programs), and the
# tests of the module and the client alone stay with the other build.
# Included by the top-level CMakeLists.txt in place of steamsim/.
set(_from ${QUILLFEN_WINDOWS_MODULE_FROM})
foreach(_file bin/gm_quillfen.dll bin/steamsim.dll bin/${QUILLFEN_CLIENT_DLL}
              steamsim/libsteamsim.dll.a steamsim/libsteamclient.a)
  if(NOT EXISTS ${_from}/${_file})
    message(FATAL_ERROR "No ${_file} in ${_from}: build that first (QUILLFEN_WINDOWS_MODULE_FROM)")
  endif()
endforeach()

# The DLLs beside this build's programs, as loaded from there; copied again
# whenever the other build made them anew.
set(_bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
set(_copies)
foreach(_dll gm_quillfen.dll steamsim.dll ${QUILLFEN_CLIENT_DLL})
  add_custom_command(OUTPUT ${_bin}/${_dll}
    COMMAND ${CMAKE_COMMAND} -E copy ${_from}/bin/${_dll} ${_bin}/${_dll}
    DEPENDS ${_from}/bin/${_dll}
    COMMENT "Taking ${_dll} from ${_from}")
  list(APPEND _copies ${_bin}/${_dll})
endforeach()
add_custom_target(module_from_other_build ALL DEPENDS ${_copies})

# The other build's import libraries, named from each linking target's
# folder (quillfen_import_library_from, cmake/windows.cmake).
add_library(steamsim INTERFACE IMPORTED GLOBAL)
set_target_properties(steamsim PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${PROJECT_SOURCE_DIR}/include;${PROJECT_SOURCE_DIR}/steamsim/include")
quillfen_import_library_from(steamsim ${_from}/steamsim/libsteamsim.dll.a)
add_dependencies(steamsim module_from_other_build)

add_library(steamclient INTERFACE)
quillfen_import_library_from(steamclient ${_from}/steamsim/libsteamclient.a)
add_dependencies(steamclient module_from_other_build)

add_library(gm_quillfen MODULE IMPORTED GLOBAL)
set_target_properties(gm_quillfen PROPERTIES IMPORTED_LOCATION ${_bin}/gm_quillfen.dll)
add_dependencies(gm_quillfen module_from_other_build)
