# Renders one manual page with `man -l` and fails on any warning the
# formatter gives. Exits 77 (skipped) when man is not installed.
# Argument: PAGE.
find_program(MAN man)
if(NOT MAN)
  message("man not found: ${PAGE} not checked")
  cmake_language(EXIT 77)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 MAN_KEEP_FORMATTING=
  ${MAN} --warnings=w -E UTF-8 -l ${PAGE}
  OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "man -l ${PAGE}: exit ${result}\n${warnings}")
endif()
if(NOT text MATCHES "NAME" OR NOT text MATCHES "EXIT STATUS")
  message(FATAL_ERROR "man -l ${PAGE} shows no NAME or EXIT STATUS:\n${text}")
endif()
