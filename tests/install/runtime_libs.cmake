# Fails when a program needs a shared library other than the C library (the
# host stub starts in a package every time it installs, and loading the C++
# runtime doubled its start; its pages grew trzdiff's resident memory by
# 1.5 MB). Exits 77 (skipped) without readelf.
# Arguments: READELF, PROGRAMS (a ";"-list of paths).
if(NOT READELF OR NOT EXISTS "${READELF}")
  message("readelf not found: the programs' libraries not checked")
  cmake_language(EXIT 77)
endif()
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND ${READELF} -d ${program}
    OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf -d ${program}: exit ${result}")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]*\\]" entries "${dynamic}")
  if(entries STREQUAL "")
    message(FATAL_ERROR "${program} needs no shared library: not a dynamic program?")
  endif()
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".*\\[([^]]*)\\]" "\\1" library "${entry}")
    if(NOT library MATCHES "^(libc\\.so|ld-linux|libc\\.musl)")
      message(FATAL_ERROR "${program} needs ${library}; only the C library is wanted")
    endif()
  endforeach()
endforeach()
