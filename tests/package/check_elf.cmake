# SPDX-License-Identifier: MIT
# The library exports the header's functions and nothing else, under its
# SONAME; every binary is position-independent and, when the build is
# hardened (BIND_NOW true), binds its symbols at start-up behind read-only
# relocations. Inputs: LIBRARY, EXPORTS and SONAME, BINARIES (lists joined
# with "|"), BIND_NOW.
string(REPLACE "|" ";" EXPORTS "${EXPORTS}")
string(REPLACE "|" ";" BINARIES "${BINARIES}")
foreach(tool nm readelf)
  find_program(${tool}_path ${tool} NO_CACHE)
  if(NOT ${tool}_path)
    message("SKIP: ${tool} not found")
    return()
  endif()
endforeach()

execute_process(COMMAND "${nm_path}" -D --defined-only --format=posix "${LIBRARY}"
                RESULT_VARIABLE status OUTPUT_VARIABLE symbols)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm -D failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "(^|\n)[^ \n]+" names "${symbols}")
list(TRANSFORM names STRIP)
list(SORT names)
set(expected ${EXPORTS})
list(SORT expected)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "${LIBRARY} exports:\n  ${names}\nexpected only:\n  ${expected}")
endif()

foreach(binary ${LIBRARY} ${BINARIES})
  execute_process(COMMAND "${readelf_path}" -h -d -l -W "${binary}" OUTPUT_VARIABLE elf)
  if(BIND_NOW AND (NOT elf MATCHES "BIND_NOW" OR NOT elf MATCHES "GNU_RELRO"))
    message(FATAL_ERROR "${binary} lacks BIND_NOW or RELRO:\n${elf}")
  endif()
  if(NOT elf MATCHES "Type: +DYN")
    message(FATAL_ERROR "${binary} is not position-independent:\n${elf}")
  endif()
endforeach()
execute_process(COMMAND "${readelf_path}" -d "${LIBRARY}" OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "Library soname: \\[${SONAME}\\]")
  message(FATAL_ERROR "${LIBRARY} has not the SONAME ${SONAME}:\n${dynamic}")
endif()
