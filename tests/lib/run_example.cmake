# SPDX-License-Identifier: MIT
# Runs the example program: round trips over a file (file to file, in
# memory, as a stream), then the restore of a file that hfm compressed; a
# second run, and a failed restore.
# Inputs: ROUND_TRIP, HFM, WORK_DIR.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
string(REPEAT "Le chat de la voisine dort sur le mur, au soleil.\n" 2000 text)
file(WRITE "${WORK_DIR}/notes.txt" "${text}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: exit ${status}\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run("${ROUND_TRIP}" "${WORK_DIR}/notes.txt")
foreach(way "into [^ ]*notes.txt.hfm and" "in memory and"
            "into [^ ]*notes.txt.stream.hfm as a stream and")
  if(NOT out MATCHES "compressed ${way} restored byte for byte")
    message(FATAL_ERROR "no round trip ${way} restored:\n${out}")
  endif()
endforeach()
run("${HFM}" -q -o "${WORK_DIR}/by-hfm.hfm" "${WORK_DIR}/notes.txt")
run("${ROUND_TRIP}" -d "${WORK_DIR}/by-hfm.hfm" "${WORK_DIR}/from-hfm.txt")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK_DIR}/notes.txt"
                        "${WORK_DIR}/from-hfm.txt" RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "the file that hfm wrote came back different")
endif()

# Run again, the outputs are there: kept, and the failure says why.
execute_process(COMMAND "${ROUND_TRIP}" "${WORK_DIR}/notes.txt" RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 1 OR NOT out MATCHES "notes.txt: [^\n]+ \\(2\\): File exists")
  message(FATAL_ERROR "a second run: exit ${status}\n${out}")
endif()
# A restore that fails leaves no output behind.
execute_process(COMMAND "${ROUND_TRIP}" -d "${WORK_DIR}/notes.txt" "${WORK_DIR}/not-restored"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 1 OR EXISTS "${WORK_DIR}/not-restored")
  message(FATAL_ERROR "restoring a file that is not compressed: exit ${status}\n${out}")
endif()
