# SPDX-License-Identifier: MIT
# Runs lintian on the package that check_debian_package.cmake left in
# PACKAGE_DIR; any error or warning fails. Inputs: LINTIAN, PACKAGE_DIR.
if(NOT EXISTS "${LINTIAN}")
  message(FATAL_ERROR "lintian not found")
endif()
file(GLOB packages "${PACKAGE_DIR}/*.deb")
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one package in ${PACKAGE_DIR}, found: ${packages}")
endif()
# lintian's own notes (such as running as root) go to stderr; the tags to stdout.
execute_process(COMMAND "${LINTIAN}" --tag-display-limit 0 --fail-on error,warning ${packages}
                RESULT_VARIABLE status OUTPUT_VARIABLE tags ERROR_VARIABLE notes)
if(NOT status EQUAL 0 OR tags MATCHES "(^|\n)[EW]: ")
  message(FATAL_ERROR "lintian (exit ${status}) on ${packages}:\n${tags}${notes}")
endif()
