# The installer and builder built a second time over the fake platform
# (in-memory files, failures injected on purpose), from the same source
# lists, for the tests and the fuzz targets. Included from the top level.

set(TRZ_FAKE_SOURCES platform/fake/fake_control.cc
    platform/fake/platform_fake.cc platform/fake/platform_fake_system.cc)

# Adds trz_platform_fake<suffix>, trz_installer_fake<suffix> and
# trz_builder_fake<suffix> over `common` (a build of TRZ_COMMON_SOURCES),
# each compiled with the options that follow.
function(trz_fake_libraries suffix common)
  set(fake ${TRZ_FAKE_SOURCES})
  set(installer ${TRZ_INSTALLER_SOURCES})
  set(builder ${TRZ_BUILDER_SOURCES} tests/fake_installer_images.cc)
  foreach(list fake installer builder)
    list(TRANSFORM ${list} PREPEND ${CMAKE_SOURCE_DIR}/)
  endforeach()

  add_library(trz_platform_fake${suffix} STATIC ${fake})
  target_include_directories(trz_platform_fake${suffix}
                             PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(trz_platform_fake${suffix} PUBLIC ${common})
  target_compile_options(trz_platform_fake${suffix} PRIVATE ${ARGN})

  add_library(trz_installer_fake${suffix} STATIC ${installer})
  target_link_libraries(trz_installer_fake${suffix} PUBLIC ${common}
                        trz_platform_fake${suffix})
  target_compile_options(trz_installer_fake${suffix}
                         PRIVATE ${TRZ_CORE_FLAGS} ${ARGN})

  add_library(trz_builder_fake${suffix} STATIC ${builder})
  target_link_libraries(trz_builder_fake${suffix} PUBLIC ${common}
                        trz_platform_fake${suffix})
  target_compile_options(trz_builder_fake${suffix}
                         PRIVATE ${TRZ_CORE_FLAGS} ${ARGN})
endfunction()

if(TRZ_TESTS)
  trz_fake_libraries("" trz_common)
endif()
