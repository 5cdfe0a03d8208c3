# SPDX-License-Identifier: MIT
# Builds a private MIME database from the package file and checks that it
# maps "*.hfm" to the type. Inputs: UPDATE_MIME_DATABASE, MIME_XML, WORK_DIR.
if(NOT EXISTS "${UPDATE_MIME_DATABASE}")
  message(FATAL_ERROR "update-mime-database not found (shared-mime-info)")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/packages")
file(COPY "${MIME_XML}" DESTINATION "${WORK_DIR}/packages")
execute_process(COMMAND "${UPDATE_MIME_DATABASE}" "${WORK_DIR}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
# update-mime-database reports a bad package file on stderr but exits 0.
if(NOT status EQUAL 0 OR out MATCHES "[Ee]rror|[Ww]arning|[Ii]nvalid")
  message(FATAL_ERROR "update-mime-database rejected ${MIME_XML}:\n${out}")
endif()
file(READ "${WORK_DIR}/globs2" globs)
if(NOT globs MATCHES ":application/x-zep-huffman:\\*\\.hfm")
  message(FATAL_ERROR "*.hfm is not mapped to application/x-zep-huffman:\n${globs}")
endif()
