# SPDX-License-Identifier: MIT
# Runs `cpack -G DEB` and checks each package: its name, version and
# section, what it installs, and that hfm and the library depend on no Qt.
# The packages stay in WORK_DIR for check_lintian.cmake.
# Inputs: CPACK, CONFIG, WORK_DIR, VERSION, GUI (whether zep is built).
find_program(dpkg_deb dpkg-deb NO_CACHE)
if(NOT dpkg_deb)
  message("SKIP: dpkg-deb not found")
  return()
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CPACK}" -G DEB --config "${CONFIG}" -B "${WORK_DIR}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack -G DEB failed:\n${out}")
endif()

set(doc ./usr/share/doc)
set(hfm_paths ./usr/bin/hfm ./usr/share/man/man1/hfm.1.gz
    ./usr/share/bash-completion/completions/hfm ${doc}/hfm/README.md.gz ${doc}/hfm/FORMAT.md.gz)
set(hfm_section utils)
set(zep_paths
    ./usr/bin/zep
    ./usr/share/man/man1/zep.1.gz
    ${doc}/zep/README.md.gz
    ./usr/share/applications/org.zep.ZEP.desktop
    ./usr/share/metainfo/org.zep.ZEP.metainfo.xml
    ./usr/share/mime/packages/org.zep.ZEP.xml
    ./usr/share/dbus-1/services/org.zep.ZEP.service
    ./usr/share/nemo/actions/org.zep.ZEP.compress.nemo_action
    ./usr/share/nemo/actions/org.zep.ZEP.restore.nemo_action
    ./usr/share/kio/servicemenus/org.zep.ZEP.compress.desktop
    ./usr/share/kio/servicemenus/org.zep.ZEP.restore.desktop
    ./usr/share/Thunar/sendto/org.zep.ZEP.compress.desktop
    ./usr/share/Thunar/sendto/org.zep.ZEP.restore.desktop
    ./usr/share/nautilus-python/extensions/org_zep_ZEP.py
    ./usr/share/icons/hicolor/scalable/apps/org.zep.ZEP.svg
    ./usr/share/icons/hicolor/16x16/apps/org.zep.ZEP.png
    ./usr/share/icons/hicolor/48x48/apps/org.zep.ZEP.png
    ./usr/share/icons/hicolor/128x128/apps/org.zep.ZEP.png)
set(zep_section utils)
set(libzep1_paths "lib[^ \n]*/libzep\\.so\\.1 -> libzep\\.so\\.[0-9.]+" "lib[^ \n]*/libzep\\.so\\.[0-9.]+\n")
set(libzep1_section libs)
set(libzep-dev_paths ./usr/include/zep.h "lib[^ \n]*/libzep\\.so -> libzep\\.so\\.1\n"
    "lib[^ \n]*/pkgconfig/zep\\.pc" "lib[^ \n]*/cmake/zep/zep-config\\.cmake"
    ${doc}/libzep-dev/FORMAT.md.gz ${doc}/libzep-dev/examples/round_trip.c)
set(libzep-dev_section libdevel)
set(packages hfm libzep1 libzep-dev)
if(GUI)
  list(APPEND packages zep)
endif()

file(GLOB made "${WORK_DIR}/*.deb")
list(LENGTH made count)
list(LENGTH packages expected)
if(NOT count EQUAL expected)
  message(FATAL_ERROR "expected the packages ${packages}, cpack made: ${made}\n${out}")
endif()
foreach(package ${packages})
  file(GLOB deb "${WORK_DIR}/${package}_*.deb")
  if(NOT deb)
    message(FATAL_ERROR "no ${package} package among ${made}")
  endif()
  execute_process(COMMAND "${dpkg_deb}" -f ${deb} Package Version Section Depends
                  OUTPUT_VARIABLE fields)
  if(NOT fields MATCHES "^Package: ${package}\nVersion: ${VERSION}\nSection: ${${package}_section}\n")
    message(FATAL_ERROR "unexpected fields of ${deb}:\n${fields}")
  endif()
  # hfm stands alone on a minimal system: the C++ runtime and the hash
  # library at most, nothing of a desktop.
  if(NOT package STREQUAL "zep" AND fields MATCHES "lib(qt|gl|egl|x11|xcb|wayland)")
    message(FATAL_ERROR "${package} depends on a desktop library:\n${fields}")
  endif()
  if(package STREQUAL "libzep-dev" AND NOT fields MATCHES "libzep1 \\(= ${VERSION}\\)")
    message(FATAL_ERROR "libzep-dev does not depend on this libzep1:\n${fields}")
  endif()
  execute_process(COMMAND "${dpkg_deb}" -c ${deb} OUTPUT_VARIABLE contents)
  foreach(path ${${package}_paths} ${doc}/${package}/copyright ${doc}/${package}/changelog.gz
          ${doc}/${package}/changelog.Debian.gz)
    if(NOT contents MATCHES "${path}")
      message(FATAL_ERROR "${package} lacks ${path}:\n${contents}")
    endif()
  endforeach()
endforeach()
