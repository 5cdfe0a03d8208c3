# SPDX-License-Identifier: MIT
# Runs lintian, pedantic, on each package that check_debian_packages.cmake
# left in PACKAGE_DIR, one at a time; any tag fails, information and
# pedantic ones too. Inputs: PACKAGE_DIR.
find_program(lintian lintian NO_CACHE)
if(NOT lintian)
  message("SKIP: lintian not found")
  return()
endif()
file(GLOB packages "${PACKAGE_DIR}/*.deb")
if(NOT packages)
  message(FATAL_ERROR "no package in ${PACKAGE_DIR}")
endif()
set(failed "")
foreach(package ${packages})
  # lintian's own notes (such as running as root) go to stderr; the tags to stdout.
  execute_process(COMMAND "${lintian}" --pedantic --display-info --tag-display-limit 0
                          --fail-on error,warning ${package}
                  RESULT_VARIABLE status OUTPUT_VARIABLE tags ERROR_VARIABLE notes)
  if(NOT status EQUAL 0 OR tags MATCHES "(^|\n)[EWIP]: ")
    string(APPEND failed "lintian (exit ${status}) on ${package}:\n${tags}${notes}\n")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "${failed}")
endif()
