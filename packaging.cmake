# What `cmake --install` puts where, and the .deb and .tar.gz packages
# CPack makes of it. Included from the top CMakeLists.txt after the programs.
include(GNUInstallDirs)
install(TARGETS trzdiff trz2exe RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The manual pages get the project's version in the build's man/, and are
# installed compressed, as man reads them on Debian and elsewhere.
set(TRZ_MAN_PAGES)
foreach(page trzdiff trz2exe trzpackage)
  set(man ${CMAKE_BINARY_DIR}/man/${page}.1)
  configure_file(docs/man/${page}.1 ${man} @ONLY)
  file(ARCHIVE_CREATE OUTPUT ${man}.gz PATHS ${man} FORMAT raw COMPRESSION GZip)
  list(APPEND TRZ_MAN_PAGES ${man}.gz)
endforeach()
install(FILES ${TRZ_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
# The DOS and Windows programs, for packages built for those systems and
# for users of those systems.
if(TRZ_DOS_BUILT)
  install(PROGRAMS $<TARGET_FILE:trz_dos_spu> $<TARGET_FILE:trz_dos_builder>
          DESTINATION ${CMAKE_INSTALL_DATADIR}/trz/dos)
endif()
if(TRZ_WINDOWS_BUILT)
  install(PROGRAMS ${TRZ_WINDOWS_STUB} ${TRZ_WINDOWS_BUILDER}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/trz/windows)
endif()

set(CPACK_PACKAGE_NAME trz)
set(CPACK_PACKAGE_VENDOR "The trz developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "self-installing binary patches: difference tool and package builder")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "trzdiff writes a patch module from an OLD and a NEW file or tree; "
    "trz2exe packs modules into one program that patches a user's files, "
    "for Linux, DOS or Windows.")
# Whoever ships the .deb names themselves here (Debian's Maintainer field).
set(TRZ_PACKAGE_MAINTAINER "The TRZ developers <trz-developers@invalid>" CACHE STRING
    "Maintainer of the .deb package: \"Name <address>\"")
set(CPACK_PACKAGE_CONTACT ${TRZ_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TRZ_PACKAGE_MAINTAINER})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The .deb depends on the libraries the programs link, at the versions
# dpkg-shlibdeps reads off them where it is installed, else by name.
find_program(TRZ_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TRZ_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")  # trzdiff links the C++ runtime in
endif()
include(CPack)
