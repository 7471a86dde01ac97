# Writes a C++ source with the table of installer images: for each target
# name, the bytes of its installer stub as a constant array. An input whose
# name ends in .hex holds the bytes as hex digits (dual_image.cmake's).
# cmake -DOUTPUT=<source> -DIMAGE_COUNT=<n> -DTARGET_0=<name> -DINPUT_0=<file>
#       [-DTARGET_1=... -DINPUT_1=...] -P embed_file.cmake
set(arrays "")
set(entries "")
math(EXPR last "${IMAGE_COUNT} - 1")
foreach(i RANGE ${last})
  if(INPUT_${i} MATCHES "[.]hex$")
    file(READ "${INPUT_${i}}" hex)
  else()
    file(READ "${INPUT_${i}}" hex HEX)
  endif()
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "// ${INPUT_${i}}\nconst uint8_t kImage${i}[] = {\n${bytes}\n};\n\n")
  string(APPEND entries "    {\"${TARGET_${i}}\", kImage${i}, ${size}},\n")
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time; do not edit.\n"
  "#include \"builder/installer_image.h\"\n\n"
  "namespace {\n\n${arrays}}  // namespace\n\n"
  "const InstallerImage kInstallerImages[] = {\n${entries}};\n"
  "const uint32_t kInstallerImageCount = ${IMAGE_COUNT};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
