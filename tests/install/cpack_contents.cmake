# Makes the .tar.gz and (where dpkg-deb lists it) the .deb package of the
# build into a scratch folder and checks that both hold the programs and
# the manual pages, and that the .deb names its version, maintainer and
# the libraries it depends on.
# Arguments: BUILD, OUT, VERSION, MAINTAINER, CPACK (the program).
file(REMOVE_RECURSE ${OUT})
find_program(DPKG_DEB dpkg-deb)
set(generators TGZ)
if(DPKG_DEB)
  list(APPEND generators DEB)
else()
  message("dpkg-deb not found: the .deb package is not checked")
endif()
foreach(generator ${generators})
  execute_process(COMMAND ${CPACK} -G ${generator} -B ${OUT}
    --config ${BUILD}/CPackConfig.cmake
    WORKING_DIRECTORY ${BUILD} RESULT_VARIABLE result OUTPUT_VARIABLE log
    ERROR_VARIABLE log)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cpack -G ${generator} failed: ${result}\n${log}")
  endif()
endforeach()
set(wanted bin/trzdiff bin/trz2exe share/man/man1/trzdiff.1.gz
  share/man/man1/trz2exe.1.gz share/man/man1/trzpackage.1.gz)

# Checks that the listing `contents` names every wanted file under `root`.
function(expect_contents package contents root)
  foreach(file ${wanted})
    string(FIND "${contents}" "${root}${file}\n" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${package} lacks ${root}${file}:\n${contents}")
    endif()
  endforeach()
endfunction()

file(GLOB tgz ${OUT}/trz-${VERSION}-*.tar.gz)
if(NOT tgz)
  message(FATAL_ERROR "no trz-${VERSION}-*.tar.gz in ${OUT}:\n${log}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tzf ${tgz}
  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
string(REGEX MATCH "^[^/]*/" top "${listing}")
expect_contents(${tgz} "${listing}" "${top}")

if(DPKG_DEB)
  file(GLOB deb ${OUT}/trz_${VERSION}*.deb)
  if(NOT deb)
    message(FATAL_ERROR "no trz_${VERSION}*.deb in ${OUT}:\n${log}")
  endif()
  execute_process(COMMAND ${DPKG_DEB} -c ${deb} OUTPUT_VARIABLE listing)
  string(REGEX REPLACE "[^\n]* \\./" "" names "${listing}")
  expect_contents(${deb} "${names}" "usr/")
  execute_process(COMMAND ${DPKG_DEB} -f ${deb} Package Version Maintainer Depends
    OUTPUT_VARIABLE fields)
  string(REGEX MATCH "\nDepends: [^\n]*libc6" depends "${fields}")
  string(REGEX REPLACE "\nDepends: [^\n]*" "" named "${fields}")
  if(NOT depends OR
     NOT named STREQUAL "Package: trz\nVersion: ${VERSION}\nMaintainer: ${MAINTAINER}\n")
    message(FATAL_ERROR "${deb}: unexpected control fields:\n${fields}")
  endif()
endif()
file(REMOVE_RECURSE ${OUT})
