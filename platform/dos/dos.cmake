# The DOS programs: TRZSPU.EXE, TRZ2EXE.EXE (carrying TRZSPU.EXE) and the
# tests' SCRDUMP.EXE, built from the core sources a second time in GCC's or
# clang's -m16 mode over the runtime in platform/dos/. Included from the top
# CMakeLists.txt after the host targets; sets TRZ_DOS_BUILT.
set(TRZ_DOS_BUILT OFF)
set(TRZ_DOS_FLAGS -m16 -march=i386 -Os -ffreestanding -fno-exceptions
    -fno-rtti -fno-pic -fno-pie -fno-asynchronous-unwind-tables
    -fno-unwind-tables -fno-stack-protector -fno-threadsafe-statics
    -fno-use-cxa-atexit -ffunction-sections -fdata-sections -mregparm=3
    -mpreferred-stack-boundary=2 -fno-tree-loop-distribute-patterns)

if(NOT DEFINED TRZ_DOS_COMPILER_WORKS)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  set(probe ${CMAKE_BINARY_DIR}/CMakeFiles/dos_probe.cc)
  file(WRITE ${probe} "unsigned Twice(unsigned x) { return 2 * x; }\n")
  string(REPLACE ";" " " probe_flags "${TRZ_DOS_FLAGS}")
  try_compile(works ${CMAKE_BINARY_DIR}/CMakeFiles/dos_probe ${probe}
              CMAKE_FLAGS "-DCMAKE_CXX_FLAGS=${probe_flags}")
  unset(CMAKE_TRY_COMPILE_TARGET_TYPE)
  set(TRZ_DOS_COMPILER_WORKS ${works} CACHE INTERNAL "-m16 works")
  if(NOT works)
    message(STATUS "The C++ compiler cannot build -m16 code: "
                   "the DOS programs are not built")
  endif()
endif()
if(NOT TRZ_DOS_COMPILER_WORKS)
  return()
endif()
if(NOT CMAKE_OBJCOPY)
  message(STATUS "objcopy not found: the DOS programs are not built")
  return()
endif()

enable_language(ASM)
set(dos_dir ${CMAKE_SOURCE_DIR}/platform/dos)
set(dos_out ${CMAKE_BINARY_DIR}/dos)
set(dos_core
  common/coded_model.cc common/crc32.cc common/module_format.cc
  common/range_decoder.cc common/text.cc)
list(TRANSFORM dos_core PREPEND ${CMAKE_SOURCE_DIR}/)

add_library(trz_dos_runtime OBJECT
  ${dos_dir}/start.S ${dos_dir}/dos_calls.cc ${dos_dir}/dos_runtime.cc
  ${dos_dir}/platform_dos.cc ${dos_dir}/dos_files.cc ${dos_dir}/dos_replace.cc
  ${dos_dir}/dos_system.cc ${dos_core})
set_target_properties(trz_dos_runtime PROPERTIES TRZ_DOS ON)
target_compile_options(trz_dos_runtime PRIVATE ${TRZ_DOS_FLAGS})
target_compile_definitions(trz_dos_runtime PRIVATE TRZ_SMALL_CODE)
target_include_directories(trz_dos_runtime PRIVATE ${CMAKE_SOURCE_DIR})

# Links `target` as the DOS program OUTPUT_NAME.EXE in the build's dos/.
function(trz_dos_program target name)
  add_executable(${target} ${ARGN} $<TARGET_OBJECTS:trz_dos_runtime>)
  set_target_properties(${target} PROPERTIES TRZ_DOS ON OUTPUT_NAME ${name}
    SUFFIX .EXE RUNTIME_OUTPUT_DIRECTORY ${dos_out} LINK_DEPENDS ${dos_dir}/dos.ld)
  target_compile_options(${target} PRIVATE ${TRZ_DOS_FLAGS})
  target_compile_definitions(${target} PRIVATE TRZ_SMALL_CODE)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  # ld collects unused sections only for an ELF output: the program is
  # linked as ELF, then cut down to the flat image the MZ header heads.
  target_link_options(${target} PRIVATE -m16 -nostdlib -static -no-pie
    -Wl,--gc-sections -Wl,--build-id=none -Wl,--no-warn-rwx-segments
    -Wl,-T,${dos_dir}/dos.ld)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}>)
endfunction()

set(installer_sources ${TRZ_INSTALLER_SOURCES} ${TRZ_INSTALLER_MAIN})
set(builder_sources ${TRZ_BUILDER_SOURCES} ${TRZ_BUILDER_MAIN})
list(TRANSFORM installer_sources PREPEND ${CMAKE_SOURCE_DIR}/)
list(TRANSFORM builder_sources PREPEND ${CMAKE_SOURCE_DIR}/)
trz_dos_program(trz_dos_spu TRZSPU ${installer_sources})

set(dos_images ${CMAKE_BINARY_DIR}/generated/dos_installer_images.cc)
add_custom_command(
  OUTPUT ${dos_images}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${dos_images} -DIMAGE_COUNT=1
          -DTARGET_0=dos -DINPUT_0=$<TARGET_FILE:trz_dos_spu>
          -P ${CMAKE_SOURCE_DIR}/builder/embed_file.cmake
  DEPENDS trz_dos_spu $<TARGET_FILE:trz_dos_spu>
          ${CMAKE_SOURCE_DIR}/builder/embed_file.cmake
  COMMENT "Embedding the DOS installer stub in TRZ2EXE.EXE")
trz_dos_program(trz_dos_builder TRZ2EXE ${builder_sources} ${dos_images})

trz_dos_program(trz_dos_screen_dump SCRDUMP ${dos_dir}/screen_dump.cc)
# The benchmark's floor: reads, sums and rewrites a file in 32 KB pieces.
trz_dos_program(trz_dos_floor FLOOR ${dos_dir}/io_floor.cc)

set(TRZ_DOS_BUILT ON)
