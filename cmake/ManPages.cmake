# SPDX-License-Identifier: MIT
# zep_install_man_page(<file>)
#   Installs the manual page <file> (a path relative to the calling folder, or
#   absolute) compressed with `gzip -9n`, as Debian wants it, into
#   ${CMAKE_INSTALL_MANDIR}/man<section>, the section being the file's last
#   extension: zep_install_man_page(hfm.1) installs man1/hfm.1.gz. The
#   compressed copy is made in the calling build folder by the default build.
#
# zep_gzip_at_build(<file> <compressed file>)
#   Makes <compressed file> from <file> with `gzip -9n` in the default build
#   (for the changelogs of the Debian package too).
find_program(ZEP_GZIP gzip REQUIRED)

function(zep_gzip_at_build source compressed)
  get_filename_component(dir "${compressed}" DIRECTORY)
  get_filename_component(name "${compressed}" NAME)
  # -n leaves out the name and the time, so the same file gives the same bytes.
  add_custom_command(OUTPUT "${compressed}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND ${ZEP_GZIP} -9n -c "${source}" > "${compressed}"
    DEPENDS "${source}"
    COMMENT "Compressing ${name}"
    VERBATIM)
  # One target per output, named from its path in the build folder.
  file(RELATIVE_PATH target "${PROJECT_BINARY_DIR}" "${compressed}")
  string(MAKE_C_IDENTIFIER "gzip_${target}" target)
  add_custom_target(${target} ALL DEPENDS "${compressed}")
endfunction()

function(zep_install_man_page page)
  if(ARGC GREATER 1)
    message(FATAL_ERROR "zep_install_man_page takes one file, not: ${ARGV}")
  endif()
  get_filename_component(source "${page}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(name "${source}" NAME)
  if(NOT name MATCHES "\\.([1-9][a-z]*)$")
    message(FATAL_ERROR "zep_install_man_page: ${page} does not end in a section (.1 to .9)")
  endif()
  string(SUBSTRING "${CMAKE_MATCH_1}" 0 1 section)
  set(compressed "${CMAKE_CURRENT_BINARY_DIR}/man/${name}.gz")
  zep_gzip_at_build("${source}" "${compressed}")
  install(FILES "${compressed}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}")
endfunction()
