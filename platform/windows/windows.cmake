# The Windows programs: trzspu.exe and trz2exe.exe, cross-compiled with
# MinGW-w64 in a build of their own (platform/windows/CMakeLists.txt) in the
# build's windows/, whenever x86_64-w64-mingw32-g++ is there. Included from
# the top CMakeLists.txt after the DOS programs; sets TRZ_WINDOWS_BUILT,
# TRZ_WINDOWS_STUB and, with the DOS stub, TRZ_DUAL_STUB (hex digits of the
# image for DOS and Windows).
set(TRZ_WINDOWS_BUILT OFF)
find_program(TRZ_MINGW_CXX x86_64-w64-mingw32-g++)
if(NOT TRZ_MINGW_CXX)
  if(NOT TRZ_WINDOWS_SKIP_SAID)
    message(STATUS "x86_64-w64-mingw32-g++ not found: the Windows programs "
                   "are not built")
    set(TRZ_WINDOWS_SKIP_SAID ON CACHE INTERNAL "said once")
  endif()
  return()
endif()

include(ExternalProject)
set(windows_out ${CMAKE_BINARY_DIR}/windows)
set(TRZ_WINDOWS_STUB ${windows_out}/trzspu.exe)
set(TRZ_WINDOWS_BUILDER ${windows_out}/trz2exe.exe)
set(windows_args
  -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/platform/windows/mingw_toolchain.cmake
  -DTRZ_MINGW_CXX=${TRZ_MINGW_CXX} -DTRZ_WERROR=${TRZ_WERROR})
if(TRZ_DOS_BUILT)
  list(APPEND windows_args -DTRZ_DOS_STUB=$<TARGET_FILE:trz_dos_spu>)
endif()
# The inner build runs every time; ninja there finds nothing to do when
# nothing changed.
ExternalProject_Add(trz_windows
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/platform/windows
  BINARY_DIR ${windows_out}
  CMAKE_ARGS ${windows_args}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${TRZ_WINDOWS_STUB} ${TRZ_WINDOWS_BUILDER})
if(TRZ_DOS_BUILT)
  add_dependencies(trz_windows trz_dos_spu)
  set(TRZ_DUAL_STUB ${CMAKE_BINARY_DIR}/generated/dos_windows_stub.hex)
  add_custom_command(
    OUTPUT ${TRZ_DUAL_STUB}
    COMMAND ${CMAKE_COMMAND} -DWINDOWS=${TRZ_WINDOWS_STUB}
            -DDOS=$<TARGET_FILE:trz_dos_spu> -DOUTPUT=${TRZ_DUAL_STUB}
            -P ${CMAKE_SOURCE_DIR}/builder/dual_image.cmake
    DEPENDS trz_windows ${TRZ_WINDOWS_STUB} trz_dos_spu
            $<TARGET_FILE:trz_dos_spu> ${CMAKE_SOURCE_DIR}/builder/dual_image.cmake
    COMMENT "Joining the DOS and Windows installer stubs")
endif()
set(TRZ_WINDOWS_BUILT ON)
