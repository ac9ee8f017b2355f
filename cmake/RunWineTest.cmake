# ctest driver: run one GoogleTest program under Wine; pass only on exit code 0 with a pass report.
# The output goes to a file rather than a pipe: a Wine helper process that the program starts on
# demand (the desktop process, explorer.exe /desktop) inherits the program's standard handles and
# outlives it, and a pipe would then stay open until that process ends, long after the test.
get_filename_component(name ${PROGRAM} NAME_WE)
set(log ${WORKDIR}/${name}.output.txt)
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --gtest_color=no
  WORKING_DIRECTORY ${WORKDIR}
  RESULT_VARIABLE rc
  OUTPUT_FILE ${log}
  ERROR_FILE ${log}
  INPUT_FILE /dev/null)
file(READ ${log} out)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${rc}")
endif()
if(NOT out MATCHES "\\[  PASSED  \\] [0-9]+ test")
  message(FATAL_ERROR "${PROGRAM} ran no test (no GoogleTest pass report)")
endif()
