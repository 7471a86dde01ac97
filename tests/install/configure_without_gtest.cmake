# Configures the project in a scratch folder as if GoogleTest were missing:
# configuration succeeds and says once that the tests are not built.
# Arguments: SOURCE, BUILD, GENERATOR, CXX.
file(REMOVE_RECURSE ${BUILD})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD}
  -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX}
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuration without GoogleTest failed:\n${out}")
endif()
string(REGEX MATCHALL "GoogleTest not found: the tests are not built" said "${out}")
list(LENGTH said times)
if(NOT times EQUAL 1)
  message(FATAL_ERROR "said ${times} times that the tests are skipped:\n${out}")
endif()
file(REMOVE_RECURSE ${BUILD})
