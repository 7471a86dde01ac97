# Writes, as hex digits, the installer image that runs under DOS and under
# Windows alike: the Windows stub's PE file as linked, then, at the next
# 16-byte boundary, the DOS stub's program without its MZ header. The PE
# file's MZ header takes the DOS stub's load fields, so that DOS loads only
# the DOS program, while Windows reads only "MZ" and the PE header's offset
# at 3Ch. docs/windows_platform.md shows the layout.
# cmake -DWINDOWS=<pe file> -DDOS=<mz file> -DOUTPUT=<hex file> -P dual_image.cmake

# Stores byte `offset` of the hex text `hex` in `out`.
function(byte_at hex offset out)
  math(EXPR at "2 * ${offset}")
  string(SUBSTRING "${hex}" ${at} 2 digits)
  math(EXPR value "0x${digits}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# Stores the little-endian 16-bit field at `offset` of `hex` in `out`.
function(le16_at hex offset out)
  byte_at("${hex}" ${offset} low)
  math(EXPR next "${offset} + 1")
  byte_at("${hex}" ${next} high)
  math(EXPR value "${low} + 256 * ${high}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# Stores `value` as a little-endian 16-bit field, in hex digits, in `out`.
function(le16_hex value out)
  set(digits "")
  foreach(shift 0 8)
    math(EXPR part "(${value} >> ${shift}) & 255" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${part}" 2 -1 part)
    string(LENGTH "${part}" length)
    if(length EQUAL 1)
      set(part "0${part}")
    endif()
    string(APPEND digits "${part}")
  endforeach()
  set(${out} ${digits} PARENT_SCOPE)
endfunction()

file(READ "${WINDOWS}" pe HEX)
file(READ "${DOS}" dos HEX)
string(LENGTH "${pe}" pe_digits)
string(LENGTH "${dos}" dos_digits)
math(EXPR pe_size "${pe_digits} / 2")
math(EXPR dos_size "${dos_digits} / 2")

# The inputs must be what they claim: an MZ file with a PE header, and an MZ
# program without relocations (its code is moved, and nothing fixes it up).
string(SUBSTRING "${pe}" 0 4 pe_magic)
string(SUBSTRING "${dos}" 0 4 dos_magic)
le16_at("${pe}" 60 pe_offset)
math(EXPR pe_offset_digits "2 * ${pe_offset}")
string(SUBSTRING "${pe}" ${pe_offset_digits} 8 pe_signature)
le16_at("${dos}" 6 relocations)
le16_at("${dos}" 8 header_paragraphs)
math(EXPR dos_header "16 * ${header_paragraphs}")
if(NOT pe_magic STREQUAL "4d5a" OR NOT pe_signature STREQUAL "50450000")
  message(FATAL_ERROR "${WINDOWS} is not a PE file")
endif()
if(NOT dos_magic STREQUAL "4d5a" OR NOT relocations EQUAL 0 OR
   dos_header GREATER_EQUAL dos_size)
  message(FATAL_ERROR "${DOS} is not a DOS program without relocations")
endif()

# DOS code at `code` (a paragraph boundary) up to `end`.
math(EXPR code "(${pe_size} + 15) / 16 * 16")
math(EXPR end "${code} + ${dos_size} - ${dos_header}")
math(EXPR last_page "${end} % 512")
math(EXPR pages "(${end} + 511) / 512")
math(EXPR code_paragraphs "${code} / 16")
le16_hex(${last_page} last_page_hex)
le16_hex(${pages} pages_hex)
le16_hex(${code_paragraphs} code_paragraphs_hex)

# Bytes 2-9: the load size, no relocations, the header size (up to the DOS
# code); 0Ah-17h, the DOS stub's memory, stack, checksum and entry fields,
# as they are. 18h on (the relocation table's offset, the PE header's
# offset) stay the PE file's.
string(SUBSTRING "${dos}" 20 28 dos_fields)
string(SUBSTRING "${pe}" 48 -1 pe_rest)
math(EXPR padding "${code} - ${pe_size}")
string(REPEAT "00" ${padding} zeros)
math(EXPR dos_header_digits "2 * ${dos_header}")
string(SUBSTRING "${dos}" ${dos_header_digits} -1 dos_code)
file(WRITE "${OUTPUT}.tmp"
  "4d5a${last_page_hex}${pages_hex}0000${code_paragraphs_hex}${dos_fields}"
  "${pe_rest}${zeros}${dos_code}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
