# Installs the build into a scratch prefix and checks where each file went,
# and that the installed programs run and say the packages' version.
# Arguments: BUILD, PREFIX, VERSION, DOS and WINDOWS (whether those programs
# are built).
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(expected bin/trzdiff bin/trz2exe share/man/man1/trzdiff.1.gz
  share/man/man1/trz2exe.1.gz share/man/man1/trzpackage.1.gz share/doc/trz/copyright)
if(DOS)
  list(APPEND expected share/trz/dos/TRZSPU.EXE share/trz/dos/TRZ2EXE.EXE)
endif()
if(WINDOWS)
  list(APPEND expected share/trz/windows/trzspu.exe share/trz/windows/trz2exe.exe)
endif()
file(GLOB_RECURSE found RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "installed:\n  ${found}\nexpected:\n  ${expected}")
endif()
foreach(program trzdiff trz2exe)
  execute_process(COMMAND ${PREFIX}/bin/${program} --version
    OUTPUT_VARIABLE said RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT said STREQUAL "${program} ${VERSION}\n")
    message(FATAL_ERROR "installed ${program} --version: ${result} ${said}"
                        "(the packages are version ${VERSION})")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
