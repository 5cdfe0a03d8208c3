# SPDX-License-Identifier: MIT
# Run by CPack once the packages' files are staged: removes the .comment
# section (the compilers' names) from every ELF file among them.
find_program(objcopy objcopy NO_CACHE)
if(NOT objcopy)
  return()
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND "${objcopy}" --remove-section=.comment "${file}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
