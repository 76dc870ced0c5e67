# What `cmake --install` (make install PREFIX=...) puts under the prefix, and
# the Debian package (cpack -G DEB) made of the same:
#
#   lib/libKorvel64u.so.<version>, libKorvel64ud.so.<version> (+ soname links)
#   include/korvel/                korvel.h and the headers it includes; korvel_c.h,
#                                  the C interface (it includes nothing of ours)
#   bin/psfdump
#   lib/cmake/Korvel/              find_package(Korvel): Korvel::Korvel64u,
#                                  Korvel::Korvel64ud
#   lib/pkgconfig/                 korvel64u.pc, korvel64ud.pc
#   lib/python3/dist-packages/     the Python package korvel and its
#                                  korvel-<version>.dist-info (python/CMakeLists.txt)
#   bin/korvel                     python3 -m korvel of that package
#   share/korvel/octave/           korvel_read and korvel_info for Octave: the
#                                  MEX files and their help (.m), where the
#                                  tree builds them (KORVEL_OCTAVE)
#
# Everything is relocatable: the package files find the prefix from where
# they were installed, so `--prefix` and DESTDIR need no reconfiguring.
include(CMakePackageConfigHelpers)

set(KORVEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Korvel)
set(KORVEL_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS Korvel64u Korvel64ud EXPORT KorvelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The public header and what it includes, under the names it includes them
# by ("psf/base/exceptions.h" relative to the folder), so that -I<prefix>/include/korvel
# is the one include path a host needs beside Boost's.
install(FILES exports/korvel.h exports/korvel_c.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvel)
install(FILES psf/base/export.h psf/base/exceptions.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvel/psf/base)

install(EXPORT KorvelTargets NAMESPACE Korvel:: DESTINATION ${KORVEL_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KorvelConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/KorvelConfig.cmake INSTALL_DESTINATION ${KORVEL_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/KorvelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/KorvelConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/KorvelConfigVersion.cmake
  DESTINATION ${KORVEL_CMAKE_DIR})

# pkg-config: the prefix is found relative to the .pc file (${pcfiledir}).
file(RELATIVE_PATH KORVEL_PC_TO_PREFIX /${KORVEL_PKGCONFIG_DIR} /)
string(REGEX REPLACE "/$" "" KORVEL_PC_TO_PREFIX "${KORVEL_PC_TO_PREFIX}")
foreach(suffix u ud)
  set(KORVEL_PC_LIBRARY Korvel64${suffix})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/korvel.pc.in ${CMAKE_CURRENT_BINARY_DIR}/korvel64${suffix}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/korvel64${suffix}.pc DESTINATION ${KORVEL_PKGCONFIG_DIR})
endforeach()

# cpack -G DEB in the build tree (make package): the package korvel of all of
# it but the Octave functions, which are a package of their own,
# korvel-octave, that needs Octave (the reader is linked into its MEX files,
# so it needs nothing of korvel).
set(CPACK_PACKAGE_NAME korvel)
set(CPACK_PACKAGE_VENDOR "Korvel")
set(CPACK_PACKAGE_CONTACT "Korvel developers <korvel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Reader of PSF circuit-simulation result files, binary and text form: Korvel64u, Korvel64ud, psfdump")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# The headers include Boost's; the libraries need the C++ runtime.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libboost-dev, libstdc++6, libc6")
# The Python package (lib/python3/dist-packages/korvel, bin/korvel): its
# extension is built for one python3 version; numpy is what it returns.
# xarray, pandas, Dask, matplotlib and the converters' libraries are what its
# optional parts use.
if(KORVEL_PYTHON_MODULE AND KORVEL_PYTHON_VERSION MATCHES "^3\\.([0-9]+)$")
  math(EXPR KORVEL_PYTHON_NEXT "${CMAKE_MATCH_1} + 1")
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
    ", python3 (>= ${KORVEL_PYTHON_VERSION}~), python3 (<< 3.${KORVEL_PYTHON_NEXT}), python3-numpy")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-xarray, python3-pandas, python3-matplotlib")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS
    "python3-dask, python3-distributed, python3-scipy, python3-netcdf4, python3-h5py")
endif()
if(KORVEL_OCTAVE)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Unspecified octave)
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME korvel)
  set(CPACK_DEBIAN_OCTAVE_PACKAGE_NAME korvel-octave)
  set(CPACK_DEBIAN_OCTAVE_PACKAGE_DEPENDS "octave, libstdc++6, libc6")
  set(CPACK_DEBIAN_OCTAVE_PACKAGE_SECTION math)
  # The summary line is the same for both; each says below it what it holds.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Reader of PSF binary circuit-simulation result files")
  set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "The libraries Korvel64u and Korvel64ud, psfdump, the headers
 of the C++ exports and of the C interface, and the Python package korvel.")
  set(CPACK_DEBIAN_OCTAVE_DESCRIPTION "korvel_read and korvel_info for Octave: the MEX files and their
 help in /usr/share/korvel/octave (in Octave: addpath('/usr/share/korvel/octave')).")
  # Only the main package recommends and suggests the Python package's helpers.
  set(CPACK_DEBIAN_OCTAVE_PACKAGE_RECOMMENDS " ")
  set(CPACK_DEBIAN_OCTAVE_PACKAGE_SUGGESTS " ")
endif()
include(CPack)
