# The sources of each program, listed once, relative to the source folder:
# the host build, the DOS build (platform/dos/dos.cmake), the Windows build
# (platform/windows/) and the fake platform's builds all take them here.
set(TRZ_COMMON_SOURCES
  common/coded_model.cc
  common/coded_writer.cc
  common/crc32.cc
  common/crc32_fold.cc
  common/module_format.cc
  common/module_writer.cc
  common/range_decoder.cc
  common/range_encoder.cc
  common/text.cc)
# The installer stub: its library, and the file with main.
set(TRZ_INSTALLER_SOURCES
  installer/bit_reader.cc
  installer/decode_coded.cc
  installer/decode_patch.cc
  installer/far_gather.cc
  installer/file_copy.cc
  installer/file_crc.cc
  installer/install_module.cc
  installer/installer_main.cc
  installer/module_installer.cc)
set(TRZ_INSTALLER_MAIN installer/main.cc)
# The package builder (it also needs a table of installer images, which
# each build generates), and the file with main.
set(TRZ_BUILDER_SOURCES builder/builder_main.cc builder/dos_names.cc)
set(TRZ_BUILDER_MAIN builder/main.cc)
