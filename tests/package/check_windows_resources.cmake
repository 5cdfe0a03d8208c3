# SPDX-License-Identifier: MIT
# Compiles the resource script with windres, then reads the result back and
# checks the facts Windows shows: language, icon, version and French texts.
# Inputs: RC, WORK_DIR, INCLUDE (the folder of the generated zep_version.h),
# VERSION (the project's) and VERSION_NUMBERS (its four numbers as
# "1, 2, 3, 4"). windres needs a C preprocessor; the host's does for a script
# that includes no Windows header, so the cross compiler is not needed.
find_program(WINDRES x86_64-w64-mingw32-windres NO_CACHE)
find_program(CPP cpp NO_CACHE)
if(NOT WINDRES)
  message("SKIP: x86_64-w64-mingw32-windres not found")
  return()
endif()
if(NOT CPP)
  message("SKIP: cpp not found")
  return()
endif()
get_filename_component(rc_dir "${RC}" DIRECTORY)
file(MAKE_DIRECTORY "${WORK_DIR}")
set(windres "${WINDRES}" --preprocessor=${CPP} --preprocessor-arg=-xc
    --preprocessor-arg=-DRC_INVOKED -I "${rc_dir}" -I "${INCLUDE}")

execute_process(COMMAND ${windres} -i "${RC}" -O coff -o "${WORK_DIR}/zep_res.o"
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "windres failed on ${RC}:\n${errors}")
endif()
execute_process(COMMAND ${windres} -i "${WORK_DIR}/zep_res.o" -J coff -O rc
                RESULT_VARIABLE status OUTPUT_VARIABLE script ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "windres could not read back ${WORK_DIR}/zep_res.o:\n${errors}")
endif()

# windres writes non-ASCII characters as octal escapes of their UTF-16 code
# units: \351 is U+00E9, so the UTF-8 source was read as UTF-8.
foreach(expected
    "LANGUAGE 12, 1"
    "\"MAINICON\" 14"
    "\\040\\040\\020\\000\", 1, 4,"
    "FILEVERSION ${VERSION_NUMBERS}"
    "PRODUCTVERSION ${VERSION_NUMBERS}"
    "FILEOS 0x4"
    "FILETYPE 0x1"
    "BLOCK \"040C04E4\""
    "VALUE \"FileDescription\", L\"Compression & d\\351compression de Huffman\""
    "VALUE \"FileVersion\", \"${VERSION}\""
    "VALUE \"ProductName\", \"ZEP\""
    "VALUE \"ProductVersion\", \"${VERSION}\""
    "VALUE \"Translation\", 0x40c, 1252")
  string(FIND "${script}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "compiled resources lack: ${expected}\n--- read back:\n${script}")
  endif()
endforeach()
