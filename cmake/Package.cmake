# The Debian package: `cpack -G DEB` in a build tree (or `make package`)
# writes dimsekit_<version>_<arch>.deb with everything the install rules
# put in place (both programs and their manual pages, the static library,
# the headers, the CMake package, the pkg-config file, the dictionaries),
# installed under /usr.
#
# What the package needs on the system, in one list: the libraries its
# programs link (each entry the Debian package that ships one of them;
# the package test checks that every library the programs need comes from
# a package named here), and apart from them what building against the
# installed headers, CMake package and pkg-config file takes. A layer that
# links another library adds its package to DIMSEKIT_DEB_DEPENDS (and its
# -dev package to DIMSEKIT_DEB_RECOMMENDS) before this file is included.
list(APPEND DIMSEKIT_DEB_DEPENDS
  "libc6 (>= 2.34)"
  "libgcc-s1 (>= 3.0)"
  "libstdc++6 (>= 12)"
  "libssl3 (>= 3.0.0)"
  "zlib1g (>= 1:1.2.0)"
  "libsqlite3-0 (>= 3.31)")
list(APPEND DIMSEKIT_DEB_RECOMMENDS "libssl-dev" "zlib1g-dev" "libsqlite3-dev")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dimsekit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The dimsekit developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DICOM networking toolkit and command-line tools")
set(CPACK_PACKAGE_DESCRIPTION
  "A C++17 toolkit for DICOM data sets, files, associations and the DIMSE services, with the dimsekit program (echo, send, receive, find, move, relay, dump with the conventions of DCMTK and Unix tools) and the dicom program. The static library, its headers, a CMake package and a pkg-config file are included.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # dimsekit_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The dimsekit developers <dimsekit@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
list(JOIN DIMSEKIT_DEB_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
list(JOIN DIMSEKIT_DEB_RECOMMENDS ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)
include(CPack)
