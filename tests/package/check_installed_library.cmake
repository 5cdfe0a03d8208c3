# SPDX-License-Identifier: MIT
# Installs the build into a new prefix with `cmake --install`, as a user
# would, then builds the example outside the project twice, with
# `pkg-config --cflags --libs zep` and with CMake's find_package(zep), and
# runs each: round trips through files, buffers and streams, and the
# restore of a file that hfm wrote, by a decoder. The plain install holds
# none of the Debian package's own files.
# Inputs: BUILD_DIR, HFM, C_COMPILER, EXAMPLE, OUTSIDE, GENERATOR, WORK_DIR.
find_program(pkg_config pkg-config NO_CACHE)
if(NOT pkg_config)
  message("SKIP: pkg-config not found")
  return()
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: exit ${status}\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
file(GLOB_RECURSE debian_files "${prefix}/*/copyright" "${prefix}/*/changelog.Debian.gz")
if(debian_files)
  message(FATAL_ERROR "a plain install holds the Debian package's files: ${debian_files}")
endif()
file(GLOB_RECURSE pc_files "${prefix}/*/zep.pc")
list(LENGTH pc_files count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one zep.pc under ${prefix}, found: ${pc_files}")
endif()
get_filename_component(pc_dir "${pc_files}" DIRECTORY)
get_filename_component(lib_dir "${pc_dir}" DIRECTORY)

# The same file for both programs: the README's opening lines many times.
string(REPEAT "ZEP compresse un fichier à la fois avec un code de Huffman.\n" 3000 text)
file(WRITE "${WORK_DIR}/sample.txt" "${text}")
run("${HFM}" -q -o "${WORK_DIR}/by-hfm.hfm" "${WORK_DIR}/sample.txt")

# Runs a program built against the install, with the prefix's library.
function(check program)
  set(run_env ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${lib_dir}")
  file(REMOVE "${WORK_DIR}/sample.txt.hfm" "${WORK_DIR}/sample.txt.restored"
       "${WORK_DIR}/sample.txt.stream.hfm" "${WORK_DIR}/from-hfm.txt")
  run(${run_env} "${program}" "${WORK_DIR}/sample.txt")
  # Files, buffers and streams.
  foreach(way "into [^ ]*sample.txt.hfm and" "in memory and"
              "into [^ ]*sample.txt.stream.hfm as a stream and")
    if(NOT out MATCHES "compressed ${way} restored byte for byte")
      message(FATAL_ERROR "${program}: no round trip ${way} restored:\n${out}")
    endif()
  endforeach()
  run(${run_env} "${program}" -d "${WORK_DIR}/by-hfm.hfm" "${WORK_DIR}/from-hfm.txt")
  run(${CMAKE_COMMAND} -E compare_files "${WORK_DIR}/sample.txt" "${WORK_DIR}/from-hfm.txt")
endfunction()

# pkg-config, as the README's one command line.
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
run("${pkg_config}" --cflags --libs zep)
separate_arguments(flags UNIX_COMMAND "${out}")
run("${C_COMPILER}" -std=c99 -Wall -Wextra -Werror "${EXAMPLE}" ${flags}
    -o "${WORK_DIR}/round_trip_pkg_config")
check("${WORK_DIR}/round_trip_pkg_config")

# CMake, from a project of its own.
run(${CMAKE_COMMAND} -S "${OUTSIDE}" -B "${WORK_DIR}/outside" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DEXAMPLE=${EXAMPLE}" "-DCMAKE_C_COMPILER=${C_COMPILER}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/outside")
check("${WORK_DIR}/outside/round_trip")
