# Makes (MODE=start) or removes (MODE=stop) the wine prefix that the
# Windows tests of one run share. Start removes what an earlier run left,
# starts a wine server that stays up between programs (-p; starting a
# program then takes a tenth of a second instead of most of one), and sets
# the prefix up; stop ends that server alone and removes the prefix.
# cmake -DWINE=<wine> -DWINESERVER=<wineserver> -DPREFIX=<folder>
#       -DMODE=start|stop -P wine_prefix.cmake
set(ENV{WINEPREFIX} "${PREFIX}")
set(ENV{WINEDEBUG} "-all")
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
# The server and the programs wine starts in the background outlive this
# script: their output goes to a file, not to ctest's pipe.
set(log "${PREFIX}.log")

execute_process(COMMAND "${WINESERVER}" -k INPUT_FILE /dev/null
                OUTPUT_QUIET ERROR_QUIET)
file(REMOVE_RECURSE "${PREFIX}")
if(MODE STREQUAL "stop")
  return()
endif()

file(MAKE_DIRECTORY "${PREFIX}")
# The server ends by itself 5 minutes after the last program, should the
# run stop before it removes the prefix.
execute_process(COMMAND "${WINESERVER}" -p300 INPUT_FILE /dev/null
                OUTPUT_FILE "${log}" ERROR_FILE "${log}" RESULT_VARIABLE server)
execute_process(COMMAND "${WINE}" wineboot -i INPUT_FILE /dev/null
                OUTPUT_FILE "${log}" ERROR_FILE "${log}" RESULT_VARIABLE boot)
if(NOT server EQUAL 0 OR NOT boot EQUAL 0 OR NOT EXISTS "${PREFIX}/drive_c/windows/system32/kernel32.dll")
  file(READ "${log}" text)
  message(FATAL_ERROR "wine could not set up ${PREFIX} (server ${server}, boot ${boot}):\n${text}")
endif()
