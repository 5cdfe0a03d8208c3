# SPDX-License-Identifier: MIT
# CPack's project file (CPACK_PROJECT_CONFIG_FILE), read as `cpack` starts:
# libzep1's dependencies, from dpkg-shlibdeps run on the built library here.
# CPack's own scan of that package stays off: finding a library under
# /usr/lib, it would add ldconfig calls to maintainer scripts, where
# Debian wants the ldconfig trigger that the package has.
if(NOT CPACK_ZEP_SHLIBDEPS OR CPACK_DEBIAN_LIBZEP1_PACKAGE_DEPENDS)
  return()
endif()
set(dir "${CPACK_ZEP_BINARY_DIR}/debian/shlibdeps")
file(MAKE_DIRECTORY "${dir}/debian")
file(WRITE "${dir}/debian/control" "")
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C "${CPACK_ZEP_SHLIBDEPS}" -O
                        --ignore-missing-info "-e${CPACK_ZEP_LIBRARY}"
                WORKING_DIRECTORY "${dir}" RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT out MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps failed on ${CPACK_ZEP_LIBRARY}:\n${out}${errors}")
endif()
set(CPACK_DEBIAN_LIBZEP1_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
