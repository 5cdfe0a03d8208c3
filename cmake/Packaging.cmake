# SPDX-License-Identifier: MIT
# `cpack -G DEB` in the build folder makes zep_<version>_<arch>.deb from what
# `cmake --install` installs, the version being the top-level project()'s.
set(CPACK_PACKAGE_NAME zep)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ZEP")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Compression & décompression de Huffman")
# Debian shows the long description as it is: lines of at most 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "ZEP compresses one file at a time with a static two-pass Huffman code into
a .hfm file beside it, and restores such files byte for byte. It has a
desktop window with a French interface (zep) and a command-line companion
(hfm) that also works in pipes and with tar.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY zep)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The project, not a person; the reserved .invalid domain says plainly that
# the address receives no mail.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ZEP developers <zep@zep.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library dependencies come from the binaries where dpkg-shlibdeps
# (dpkg-dev) is there to read them.
find_program(ZEP_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZEP_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libqt6widgets6 (>= 6.2), libqt6gui6 (>= 6.2), libqt6core6 (>= 6.2), libarchive13 (>= 3.6), libstdc++6, libc6")
endif()
# Qt's own dialogs speak French only with Qt's translations.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")

# /usr/share/doc/zep as Debian wants it: the licence as `copyright` and the
# project's CHANGELOG.md as `changelog.gz`. The version has no Debian
# revision, so the package is native, and lintian would read changelog.gz as
# a Debian changelog; a Debian-format entry for this version, as
# `changelog.Debian.gz`, is read instead.
set(ZEP_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/zep)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${ZEP_DOC_DIR} RENAME copyright)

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

set(changelogs ${PROJECT_BINARY_DIR}/changelogs)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.Debian.in ${changelogs}/changelog.Debian @ONLY)
zep_gzip_at_build(${changelogs}/changelog.Debian ${changelogs}/changelog.Debian.gz)
zep_gzip_at_build(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${changelogs}/changelog.gz)
install(FILES ${changelogs}/changelog.gz ${changelogs}/changelog.Debian.gz
        DESTINATION ${ZEP_DOC_DIR})

include(CPack)
