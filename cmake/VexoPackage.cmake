# The Debian package of the four deliverables (scripts/package): CPack's DEB
# generator over the install rules that `cmake --install` uses, stripped as
# --strip strips (the build tree keeps the debug information). Nothing in it
# starts, and no maintainer script runs: enabling a plug-in is the
# administrator's step (the deliverables' READMEs).
set(VEXO_PACKAGE_MAINTAINER "tolvenor host tools <hosttools@tolvenor.example>" CACHE STRING
    "Maintainer field of the Debian package")

# Debian wants a copyright file and, for a package of its own making (no
# Debian revision), a changelog.gz, compressed without name or time stamp.
set(vexo_pkg_dir ${CMAKE_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${vexo_pkg_dir})
file(WRITE ${vexo_pkg_dir}/copyright
  "The tolvenor host tools ${PROJECT_VERSION}: hostprobe, logbeacon, libnss_skaldrin32\n"
  "and libkarvex, built from the tolvenor source tree.\n\n"
  "Copyright: the tolvenor authors.\n\n"
  "The source tree states no licence; the terms of use are the makers'.\n")
# SOURCE_DATE_EPOCH, when set, fixes the date.
string(TIMESTAMP vexo_pkg_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${vexo_pkg_dir}/changelog
  "${PROJECT_NAME} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Built from the source tree by scripts/package.\n\n"
  " -- ${VEXO_PACKAGE_MAINTAINER}  ${vexo_pkg_date}\n")
execute_process(COMMAND gzip -9nf ${vexo_pkg_dir}/changelog RESULT_VARIABLE vexo_gzip)
if(NOT vexo_gzip EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${vexo_pkg_dir}/changelog")
endif()
install(FILES ${vexo_pkg_dir}/copyright ${vexo_pkg_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# What lintian holds against two plug-ins that are meant that way.
file(WRITE ${vexo_pkg_dir}/lintian-overrides
  "# libkarvex loads the makers' libdirapi.so.0 from the product's own directory.\n"
  "${PROJECT_NAME}: custom-library-search-path RUNPATH /usr/share/tolvenor/lib [usr/lib/*/cifs-utils/libkarvex.so]\n"
  "# glibc opens the name-service module by name, found in the 32-bit loader's\n"
  "# own search path; nothing links against it and the loader's cache need not\n"
  "# know it (installing changes nothing in /etc).\n"
  "${PROJECT_NAME}: lacks-ldconfig-trigger usr/${VEXO_INSTALL_I386_LIBDIR}/libnss_skaldrin32.so\n"
  "${PROJECT_NAME}: no-shlibs usr/${VEXO_INSTALL_I386_LIBDIR}/libnss_skaldrin32.so\n")
install(FILES ${vexo_pkg_dir}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${PROJECT_NAME}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host tools of the tolvenor directory integration")
set(CPACK_PACKAGE_DESCRIPTION [=[
The host side of a directory-integration product that joins Linux hosts to
Active Directory: hostprobe, the pre-join diagnostic, logbeacon, which writes
one event into the audit trail, libnss_skaldrin32, the 32-bit name-service
module of the service skaldrin, and libkarvex, the ID-mapping plug-in of
cifs-utils. Installing enables neither plug-in.]=])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VEXO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# Depends from the libraries the files need. libkarvex needs the makers'
# libdirapi.so.0, which no Debian package has: dpkg-shlibdeps finds the
# stand-in's SONAME in the build tree, and no dependency follows from it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/platform/dirapi)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS cifs-utils)
include(CPack)
