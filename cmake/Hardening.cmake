# SPDX-License-Identifier: MIT
# Release builds are hardened as Debian hardens its packages: fortified libc
# calls, stack protector, read-only relocations bound at start-up, and
# position-independent executables. A distribution's own flags win: each
# flag is added only where CMAKE_<LANG>_FLAGS and the linker flags (CFLAGS,
# CXXFLAGS and LDFLAGS at the first configure) say nothing of its kind.
# -DZEP_HARDENING=OFF adds none; sanitizer and fuzzer builds get none either.
option(ZEP_HARDENING "Harden Release builds (fortify, stack protector, relro, now, PIE)" ON)

set(zep_compile_flags "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}")
set(zep_link_flags
    "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS} ${CMAKE_MODULE_LINKER_FLAGS}")

# Position-independent code everywhere: the shared library takes in the
# static codec, and executables are PIE in every configuration.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()

# Whether the binaries bind at start-up behind read-only relocations, for
# the tests: our flags in an optimized configuration, or the distribution's.
set(ZEP_BIND_NOW OFF)
if(zep_link_flags MATCHES "-z,?now|-z +now" AND zep_link_flags MATCHES "relro")
  set(ZEP_BIND_NOW ON)
endif()
if(ZEP_HARDENING AND NOT ZEP_SANITIZE AND NOT ZEP_BUILD_FUZZERS)
  # Fortification needs the optimizer, so optimized configurations only.
  set(optimized "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    set(ZEP_BIND_NOW ON)
  endif()
  if(NOT zep_compile_flags MATCHES "_FORTIFY_SOURCE")
    add_compile_options("$<${optimized}:-D_FORTIFY_SOURCE=2>")
  endif()
  if(NOT zep_compile_flags MATCHES "-f(no-)?stack-protector")
    add_compile_options("$<${optimized}:-fstack-protector-strong>")
  endif()
  if(NOT zep_link_flags MATCHES "relro")
    add_link_options("$<${optimized}:LINKER:-z,relro>")
  endif()
  if(NOT zep_link_flags MATCHES "-z,?now|-z +now")
    add_link_options("$<${optimized}:LINKER:-z,now>")
  endif()
endif()
unset(zep_compile_flags)
unset(zep_link_flags)
