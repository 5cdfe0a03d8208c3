# SPDX-License-Identifier: MIT
# `cpack -G DEB` in the build folder makes one Debian package per install
# component, all of the top-level project()'s version:
#   hfm         the command line, its manual page and completion; no Qt
#   zep         the window and its desktop files (present with ZEP_BUILD_GUI)
#   libzep1     the shared library
#   libzep-dev  its header, link, pkg-config and CMake files, the example
# Each has its /usr/share/doc/<package>. The Debian-only files (there, the
# licence as `copyright` and `changelog.Debian.gz`; lintian's overrides from
# cmake/lintian/) sit in a component <package>-debian of the same group,
# outside a plain `cmake --install`.
set(CPACK_PACKAGE_NAME zep)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ZEP")
# Each package's own summary opens its description below; CPack prepends
# the common summary unless it is CPack's default, which this is.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_INSTALL_DIRECTORY zep)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The project, not a person; the reserved .invalid domain says plainly that
# the address receives no mail.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ZEP developers <zep@zep.invalid>")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library dependencies come from the binaries where dpkg-shlibdeps
# (dpkg-dev) is there to read them.
find_program(ZEP_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZEP_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_HFM_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libxxhash0")
  set(CPACK_DEBIAN_ZEP_PACKAGE_DEPENDS
      "libqt6widgets6 (>= 6.2), libqt6gui6 (>= 6.2), libqt6core6 (>= 6.2), libqt6dbus6 (>= 6.2), libarchive13 (>= 3.6), libstdc++6, libc6, libxxhash0")
  set(CPACK_DEBIAN_LIBZEP1_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libxxhash0")
endif()
set(CPACK_DEBIAN_LIBZEP1_PACKAGE_SHLIBDEPS OFF)
set(CPACK_ZEP_SHLIBDEPS ${ZEP_DPKG_SHLIBDEPS})
set(CPACK_ZEP_BINARY_DIR ${PROJECT_BINARY_DIR})
set(CPACK_ZEP_LIBRARY ${PROJECT_BINARY_DIR}/lib/libzep.so.${PROJECT_VERSION_MAJOR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackageDepends.cmake)
# The installed binaries lose the compiler's .comment section, as Debian's
# own packages do (CPack's strip keeps it).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/StripComments.cmake)

# Debian shows the long description as it is: lines of at most 80 columns.
set(zep_about
    "ZEP compresses one file at a time with a static two-pass Huffman code into
a .hfm file beside it, and restores such files byte for byte.")
set(zep_hfm_summary "Huffman file compressor, command line")
set(zep_hfm_description "${zep_about}
.
This package holds hfm, the command line: it compresses and restores files,
works in pipes and with tar, and checks the integrity trailer of the files
it writes.")
set(zep_zep_summary "Huffman file compressor, desktop window")
set(zep_zep_description "${zep_about}
.
This package holds zep, a desktop window with a French interface that
compresses or restores the files it is given, and opens .hfm files from the
file manager.")
set(zep_libzep1_summary "Huffman file compressor, shared library")
set(zep_libzep1_description "${zep_about}
.
This package holds libzep, the library with a C interface that programs use
to write and read .hfm files.")
set(zep_libzep-dev_summary "Huffman file compressor, development files")
set(zep_libzep-dev_description "${zep_about}
.
This package holds what building a program against libzep needs: the header
zep.h, the pkg-config and CMake package files, and an example program.")
set(zep_hfm_section utils)
set(zep_zep_section utils)
set(zep_libzep1_section libs)
set(zep_libzep-dev_section libdevel)

# The release date in the form of the Debian changelog, "Tue, 15 Dec 2026".
if(NOT ZEP_RELEASE_DATE MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
  message(FATAL_ERROR "ZEP_RELEASE_DATE is not YYYY-MM-DD: ${ZEP_RELEASE_DATE}")
endif()
set(day_digits ${CMAKE_MATCH_3})
math(EXPR year "${CMAKE_MATCH_1}")
math(EXPR month "${CMAKE_MATCH_2}")
math(EXPR day "${CMAKE_MATCH_3}")
# Zeller's congruence, January and February counted as months 13 and 14 of
# the year before: 0 is Saturday.
set(z_month ${month})
set(z_year ${year})
if(month LESS 3)
  math(EXPR z_month "${month} + 12")
  math(EXPR z_year "${year} - 1")
endif()
math(EXPR weekday "(${day} + (13 * (${z_month} + 1)) / 5 + ${z_year} + ${z_year} / 4 - ${z_year} / 100 + ${z_year} / 400) % 7")
set(weekdays "Sat;Sun;Mon;Tue;Wed;Thu;Fri")
list(GET weekdays ${weekday} weekday)
math(EXPR month_index "${month} - 1")
set(months "Jan;Feb;Mar;Apr;May;Jun;Jul;Aug;Sep;Oct;Nov;Dec")
list(GET months ${month_index} month_name)
set(ZEP_RELEASE_DATE_DEBIAN "${weekday}, ${day_digits} ${month_name} ${year} 12:00:00 +0000")

# What every package's /usr/share/doc/<package> holds, and the documents of
# some: the README for the programs, the format for hfm and the library's
# developers. Debian wants documents over 4 kB compressed.
set(changelogs ${PROJECT_BINARY_DIR}/changelogs)
zep_gzip_at_build(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${changelogs}/changelog.gz)
zep_gzip_at_build(${PROJECT_SOURCE_DIR}/README.md ${changelogs}/README.md.gz)
zep_gzip_at_build(${PROJECT_SOURCE_DIR}/codec/FORMAT.md ${changelogs}/FORMAT.md.gz)
set(zep_hfm_docs README.md.gz FORMAT.md.gz)
set(zep_zep_docs README.md.gz)
set(zep_libzep1_docs "")
set(zep_libzep-dev_docs FORMAT.md.gz)

get_cmake_property(zep_components COMPONENTS)
if("Unspecified" IN_LIST zep_components)
  message(FATAL_ERROR "an install() rule names no package: give it a COMPONENT, or set "
                      "CMAKE_INSTALL_DEFAULT_COMPONENT_NAME in its folder")
endif()
foreach(package hfm zep libzep1 libzep-dev)
  if(NOT package IN_LIST zep_components)
    continue()
  endif()
  string(TOUPPER ${package} upper)
  set(CPACK_COMPONENT_${upper}_GROUP ${package})
  set(CPACK_COMPONENT_${upper}-DEBIAN_GROUP ${package})
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${zep_${package}_section})
  set(CPACK_DEBIAN_${upper}_DESCRIPTION "${zep_${package}_summary}\n${zep_${package}_description}")

  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  list(TRANSFORM zep_${package}_docs PREPEND ${changelogs}/ OUTPUT_VARIABLE docs)
  install(FILES ${changelogs}/changelog.gz ${docs} DESTINATION ${doc_dir} COMPONENT ${package})

  # The version has no Debian revision, so the package is native, and
  # lintian would read changelog.gz as a Debian changelog; a Debian-format
  # entry for this version, as `changelog.Debian.gz`, is read instead.
  set(ZEP_DEBIAN_PACKAGE ${package})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.Debian.in
                 ${changelogs}/${package}/changelog.Debian @ONLY)
  zep_gzip_at_build(${changelogs}/${package}/changelog.Debian
                    ${changelogs}/${package}/changelog.Debian.gz)
  install(FILES ${changelogs}/${package}/changelog.Debian.gz DESTINATION ${doc_dir}
          COMPONENT ${package}-debian EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${doc_dir} RENAME copyright
          COMPONENT ${package}-debian EXCLUDE_FROM_ALL)
  set(overrides ${CMAKE_CURRENT_LIST_DIR}/lintian/${package})
  if(EXISTS ${overrides})
    install(FILES ${overrides} DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
            COMPONENT ${package}-debian EXCLUDE_FROM_ALL)
  endif()
endforeach()

# Qt's own dialogs speak French only with Qt's translations.
set(CPACK_DEBIAN_ZEP_PACKAGE_RECOMMENDS "qt6-translations-l10n")
# Nautilus reads zep's menu extension only through nautilus-python.
set(CPACK_DEBIAN_ZEP_PACKAGE_SUGGESTS "python3-nautilus")
set(CPACK_DEBIAN_LIBZEP-DEV_PACKAGE_DEPENDS "libzep1 (= ${PROJECT_VERSION})")
# libzep1's control files: the shlibs and symbols files that tell
# dpkg-shlibdeps which package a program built against the library needs
# (every function of the header, since this version), and the trigger that
# runs ldconfig.
set(zep_control ${PROJECT_BINARY_DIR}/debian/libzep1)
set(zep_symbols "libzep.so.${PROJECT_VERSION_MAJOR} libzep1 #MINVER#\n")
string(APPEND zep_symbols "* Build-Depends-Package: libzep-dev\n")
foreach(name IN LISTS ZEP_EXPORTS)
  string(APPEND zep_symbols " ${name}@Base ${PROJECT_VERSION}\n")
endforeach()
file(CONFIGURE OUTPUT ${zep_control}/symbols CONTENT "${zep_symbols}")
file(CONFIGURE OUTPUT ${zep_control}/shlibs
     CONTENT "libzep ${PROJECT_VERSION_MAJOR} libzep1 (>= ${PROJECT_VERSION})\n")
file(CONFIGURE OUTPUT ${zep_control}/triggers CONTENT "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBZEP1_PACKAGE_CONTROL_EXTRA
    ${zep_control}/shlibs ${zep_control}/symbols ${zep_control}/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
