# SPDX-License-Identifier: MIT
# Runs an outside tool on the tests' behalf: TOOL (a name, looked up in PATH
# now) with ARGS (its arguments joined with "|"), failing when it fails. A missing tool prints
# "SKIP: ..." for the test's SKIP_REGULAR_EXPRESSION, so CTest counts it as
# skipped, not failed.
find_program(tool_path "${TOOL}" NO_CACHE)
if(NOT tool_path)
  message("SKIP: ${TOOL} not found")
  return()
endif()
string(REPLACE "|" ";" ARGS "${ARGS}")
execute_process(COMMAND "${tool_path}" ${ARGS} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TOOL} ${ARGS}: exit ${status}")
endif()
