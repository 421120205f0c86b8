# A library's export list is written once, as the EXPORTS of a .def file: the
# Windows link takes the file itself, the Linux link a version script made
# from it, and the tests of the export tables read the names from it.
#   quillfen_exports(DEF_FILE OUT_VAR)           the names, as a list
#   quillfen_version_script(DEF_FILE OUTPUT)     a GNU ld version script that
#                                                exports those names alone
function(quillfen_exports def out)
  file(STRINGS ${def} lines)
  set(names "")
  set(in_exports FALSE)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^;")
      continue()
    endif()
    if(line STREQUAL "EXPORTS")
      set(in_exports TRUE)
    elseif(in_exports)
      string(REGEX REPLACE "[ \t@=].*" "" name "${line}")
      list(APPEND names ${name})
    endif()
  endforeach()
  if(names STREQUAL "")
    message(FATAL_ERROR "${def} lists no exports")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  set(${out} ${names} PARENT_SCOPE)
endfunction()

function(quillfen_version_script def output)
  quillfen_exports(${def} names)
  list(JOIN names "; " joined)
  file(CONFIGURE OUTPUT ${output} CONTENT "{\n  global: ${joined};\n  local: *;\n};\n")
endfunction()
