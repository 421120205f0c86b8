# Binaries built the way the real Steam client and a game host are, with
# MSVC's C++ ABI: Debian's clang for QUILLFEN_MSVC_TARGET (i686-pc-windows-msvc
# or x86_64-pc-windows-msvc) and lld-link, without MSVC and without its C
# runtime (so the source includes no standard header beyond clang's own
# freestanding ones, and needs no start-up code; no stack probes and no
# guarded statics either, which would call it). Used for the simulated
# client's face, for the tests' own client and for the tests' game host.
find_program(QUILLFEN_CLANG NAMES clang++-14 clang++ REQUIRED)
find_program(QUILLFEN_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)
find_program(QUILLFEN_DLLTOOL NAMES ${QUILLFEN_MINGW_PREFIX}-dlltool REQUIRED)
# SafeSEH tables exist on 32-bit x86 only; the face has no handlers to list.
if(QUILLFEN_MSVC_TARGET MATCHES "^i686")
  set(QUILLFEN_LLD_LINK_ARCH_FLAGS /safeseh:no)
else()
  set(QUILLFEN_LLD_LINK_ARCH_FLAGS "")
endif()

# Every header a source includes is a dependency of its object (clang's
# depfile), so a change of an interface header rebuilds what includes it;
# DEPENDS names anything else it is made from.
# quillfen_msvc_dll(TARGET OUTPUT dll SOURCE cpp [INCLUDE dir...] [DEPENDS file...]
#                   [LINK library...] [LINK_DEPENDS target...])
# The DLL's entry point is the source's `FaceEntry` (stdcall, answers 1).
function(quillfen_msvc_dll target)
  quillfen_msvc_binary(${target} DLL ${ARGN})
endfunction()

# quillfen_msvc_exe(TARGET OUTPUT exe SOURCE cpp [INCLUDE dir...] [DEPENDS file...]
#                   [LINK library...] [LINK_DEPENDS target...])
# A console program whose entry point is the source's `HostMain` (stdcall,
# no arguments; it ends with ExitProcess). It may import from KERNEL32.dll.
function(quillfen_msvc_exe target)
  quillfen_msvc_binary(${target} EXE ${ARGN})
endfunction()

find_library(QUILLFEN_KERNEL32_IMPORTS kernel32 REQUIRED)

function(quillfen_msvc_binary target kind)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "OUTPUT;SOURCE" "INCLUDE;DEPENDS;LINK;LINK_DEPENDS")
  get_filename_component(name ${arg_OUTPUT} NAME_WE)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(object ${work}/${name}.obj)
  set(includes "")
  foreach(dir IN LISTS arg_INCLUDE)
    list(APPEND includes -I${dir})
  endforeach()
  if(kind STREQUAL "DLL")
    set(link_kind /dll /entry:FaceEntry /implib:${work}/${name}.lib)
    set(runtime "")
  else()
    set(link_kind /subsystem:console /entry:HostMain)
    set(runtime ${QUILLFEN_KERNEL32_IMPORTS})
  endif()
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
    COMMAND ${QUILLFEN_CLANG} --target=${QUILLFEN_MSVC_TARGET} -std=c++17 -O2 -ffreestanding
            -fno-exceptions -fno-rtti -fno-threadsafe-statics -mno-stack-arg-probe -Wall -Wextra -Werror
            -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.
            ${includes} -MD -MF ${object}.d -c ${arg_SOURCE} -o ${object}
    DEPENDS ${arg_SOURCE} ${arg_DEPENDS}
    DEPFILE ${object}.d
    COMMENT "Compiling ${name} with MSVC's ABI (clang ${QUILLFEN_MSVC_TARGET})"
    VERBATIM)
  add_custom_command(
    OUTPUT ${arg_OUTPUT}
    COMMAND ${QUILLFEN_LLD_LINK} /nodefaultlib /Brepro ${QUILLFEN_LLD_LINK_ARCH_FLAGS} ${link_kind}
            /out:${arg_OUTPUT} ${object} ${arg_LINK} ${runtime}
    DEPENDS ${object} ${arg_LINK_DEPENDS}
    COMMENT "Linking ${name} with lld-link, no C runtime"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${arg_OUTPUT})
  if(arg_LINK_DEPENDS)
    add_dependencies(${target} ${arg_LINK_DEPENDS})
  endif()
endfunction()

# quillfen_import_library(TARGET DEF file DLL name OUTPUT lib): a mingw import
# library for the DLL of that name and the exports a .def file names.
function(quillfen_import_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DEF;DLL;OUTPUT" "")
  # Made in its folder under its bare name: dlltool names the library's
  # symbols after the path it is given, which would put the build folder in
  # every binary that links it.
  get_filename_component(folder ${arg_OUTPUT} DIRECTORY)
  get_filename_component(file ${arg_OUTPUT} NAME)
  add_custom_command(
    OUTPUT ${arg_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${QUILLFEN_DLLTOOL} -d ${arg_DEF} -D ${arg_DLL} -l ${file}
    WORKING_DIRECTORY ${folder}
    DEPENDS ${arg_DEF}
    VERBATIM)
  add_custom_target(${target} DEPENDS ${arg_OUTPUT})
endfunction()
