# SPDX-License-Identifier: MIT
# Builds a private MIME database from the package file and checks that it
# maps "*.hfm" to the type. Inputs: MIME_XML, WORK_DIR.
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
if(NOT globs MATCHES ":application/x-zep-huffman:\\*\\.hfm")
  message(FATAL_ERROR "*.hfm is not mapped to application/x-zep-huffman:\n${globs}")
endif()
