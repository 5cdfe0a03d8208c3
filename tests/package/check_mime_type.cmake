# SPDX-License-Identifier: MIT
# Builds a private MIME database from the package file and checks that it
# maps "*.hfm", and only in lower case, to the type: as the desktop sees it
# (gio, through XDG_DATA_HOME), "x.hfm" is a ZEP file and "X.HFM" is not,
# since hfm and the window refuse to restore it. Inputs: MIME_XML, WORK_DIR.
find_program(update_mime_database update-mime-database NO_CACHE)
if(NOT update_mime_database)
  message("SKIP: update-mime-database not found")
  return()
endif()
set(data "${WORK_DIR}/data")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${data}/mime/packages")
file(COPY "${MIME_XML}" DESTINATION "${data}/mime/packages")
execute_process(COMMAND "${update_mime_database}" "${data}/mime"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
# update-mime-database reports a bad package file on stderr but exits 0.
if(NOT status EQUAL 0 OR out MATCHES "[Ee]rror|[Ww]arning|[Ii]nvalid")
  message(FATAL_ERROR "update-mime-database rejected ${MIME_XML}:\n${out}")
endif()
file(READ "${data}/mime/globs2" globs)
if(NOT globs MATCHES ":application/x-zep-huffman:\\*\\.hfm:cs\n")
  message(FATAL_ERROR "*.hfm is not mapped, case-sensitive, to application/x-zep-huffman:\n${globs}")
endif()

find_program(gio gio NO_CACHE)
if(NOT gio)
  message("SKIP: gio not found")
  return()
endif()
# Bytes that name no type of their own (a header's first ones), so that the
# name alone decides.
string(ASCII 30 16 11 1 bytes)
foreach(name x.hfm X.HFM x.Hfm)
  file(WRITE "${WORK_DIR}/${name}" "${bytes}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "XDG_DATA_HOME=${data}" "XDG_DATA_DIRS=/usr/share"
            "${gio}" info -a standard::content-type "${WORK_DIR}/${name}"
    RESULT_VARIABLE status OUTPUT_VARIABLE info ERROR_VARIABLE info)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gio info ${name}: exit ${status}\n${info}")
  endif()
  set(is_zep FALSE)
  if(info MATCHES "content-type: application/x-zep-huffman")
    set(is_zep TRUE)
  endif()
  if(name STREQUAL "x.hfm" AND NOT is_zep)
    message(FATAL_ERROR "${name} is not a ZEP file for gio:\n${info}")
  elseif(NOT name STREQUAL "x.hfm" AND is_zep)
    message(FATAL_ERROR "${name} is a ZEP file for gio, though it cannot be restored:\n${info}")
  endif()
endforeach()
