# ctest driver: run one GoogleTest program under Wine; pass only on exit code 0 with a pass report.
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --gtest_color=no
  WORKING_DIRECTORY ${WORKDIR}
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out
  INPUT_FILE /dev/null)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${rc}")
endif()
if(NOT out MATCHES "\\[  PASSED  \\] [0-9]+ test")
  message(FATAL_ERROR "${PROGRAM} ran no test (no GoogleTest pass report)")
endif()
