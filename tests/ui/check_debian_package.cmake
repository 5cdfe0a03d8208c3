# SPDX-License-Identifier: MIT
# Runs `cpack -G DEB` and checks the package's version and what it installs.
# The package stays in WORK_DIR for check_lintian.cmake.
# Inputs: CPACK, DPKG_DEB, CONFIG, WORK_DIR, VERSION.
if(NOT EXISTS "${DPKG_DEB}")
  message(FATAL_ERROR "dpkg-deb not found")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CPACK}" -G DEB --config "${CONFIG}" -B "${WORK_DIR}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(GLOB packages "${WORK_DIR}/*.deb")
list(LENGTH packages count)
if(NOT status EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack -G DEB failed:\n${out}")
endif()
execute_process(COMMAND "${DPKG_DEB}" -f ${packages} Package Version
                OUTPUT_VARIABLE fields)
if(NOT fields MATCHES "Package: zep\nVersion: ${VERSION}\n")
  message(FATAL_ERROR "unexpected package fields:\n${fields}")
endif()
execute_process(COMMAND "${DPKG_DEB}" -c ${packages} OUTPUT_VARIABLE contents)
foreach(path
    ./usr/bin/zep
    ./usr/bin/hfm
    ./usr/share/man/man1/hfm.1.gz
    ./usr/share/doc/zep/copyright
    ./usr/share/doc/zep/changelog.gz
    ./usr/share/doc/zep/changelog.Debian.gz
    ./usr/share/applications/org.zep.ZEP.desktop
    ./usr/share/metainfo/org.zep.ZEP.metainfo.xml
    ./usr/share/mime/packages/org.zep.ZEP.xml
    ./usr/share/icons/hicolor/scalable/apps/org.zep.ZEP.svg
    ./usr/share/icons/hicolor/16x16/apps/org.zep.ZEP.png
    ./usr/share/icons/hicolor/48x48/apps/org.zep.ZEP.png
    ./usr/share/icons/hicolor/64x64/apps/org.zep.ZEP.png
    ./usr/share/icons/hicolor/128x128/apps/org.zep.ZEP.png)
  string(FIND "${contents}" " ${path}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the package lacks ${path}:\n${contents}")
  endif()
endforeach()
