# SPDX-License-Identifier: MIT
# The version is written once, in the top-level project(); every file that
# shows it is made from that here, in the build folder:
#   zep_version.h   ZEP_VERSION ("1.2.3.4") and ZEP_VERSION_MAJOR...TWEAK, for
#                   code and resource scripts that link the INTERFACE target
#                   zep_version (it adds the header's folder to the includes).
#   ZEP_METAINFO_FILE  the AppStream file, from resources/*.metainfo.xml.in.
# ZEP_RELEASE_DATE is the day the version was released, for the AppStream
# file and the Debian changelog.
set(ZEP_RELEASE_DATE 2027-01-03)

# The four numbers of the Windows version record; a part that project()
# leaves out counts as 0.
foreach(part MAJOR MINOR PATCH TWEAK)
  set(ZEP_VERSION_${part} 0)
  if(NOT "${PROJECT_VERSION_${part}}" STREQUAL "")
    set(ZEP_VERSION_${part} ${PROJECT_VERSION_${part}})
  endif()
endforeach()

set(ZEP_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/zep_version.h.in
               ${ZEP_GENERATED_DIR}/zep_version.h @ONLY)
add_library(zep_version INTERFACE)
target_include_directories(zep_version INTERFACE ${ZEP_GENERATED_DIR})

set(ZEP_METAINFO_FILE ${ZEP_GENERATED_DIR}/org.zep.ZEP.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/resources/org.zep.ZEP.metainfo.xml.in
               ${ZEP_METAINFO_FILE} @ONLY)
