# SPDX-License-Identifier: MIT
# `cpack -G DEB` in the build folder makes zep_1.0.3.0_<arch>.deb from what
# `cmake --install` installs.
set(CPACK_PACKAGE_NAME zep)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ZEP")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Compression & décompression de Huffman")
set(CPACK_PACKAGE_DESCRIPTION
    "Compresses one file at a time with a static two-pass Huffman code into a .hfm file beside it, and restores such files. A French desktop window (zep) and a command-line companion (hfm).")
set(CPACK_PACKAGE_INSTALL_DIRECTORY zep)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ZEP developers <zep@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library dependencies come from the binaries where dpkg-shlibdeps
# (dpkg-dev) is there to read them.
find_program(ZEP_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZEP_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libqt6widgets6 (>= 6.2), libqt6gui6 (>= 6.2), libqt6core6 (>= 6.2), libstdc++6, libc6")
endif()
# Qt's own dialogs speak French only with Qt's translations.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")

include(CPack)
