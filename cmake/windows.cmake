# The Windows build (cross-compiled with cmake/mingw-w64-x86_64.cmake).
#
# What a Windows host takes lands in the top of the build tree: Korvel64u.dll,
# Korvel64ud.dll, their import libraries (libKorvel64u.dll.a, ...), psfdump.exe
# and the toolchain's runtime DLLs. The runtime is shared rather than linked
# into each DLL: the exports pass std::string, std::map and boost::variant
# objects by reference, so library and host must agree not only on their
# layout but on one heap, one std::cerr and one exception runtime. A host built
# with the same toolchain therefore runs with only this folder beside it.
#
# Programs are run under wine (cmake/wine-run.sh.in) in a throwaway prefix
# inside the build tree, which the first run creates.

# Header-only dependencies reach the cross-compiler through a folder that holds
# only them: putting the Linux /usr/include on its path would let glibc's
# headers shadow the Windows ones.
set(KORVEL_STAGED_INCLUDE ${CMAKE_BINARY_DIR}/staged-include)
file(MAKE_DIRECTORY ${KORVEL_STAGED_INCLUDE})
foreach(dir boost CLI)
  if(EXISTS /usr/include/${dir} AND NOT EXISTS ${KORVEL_STAGED_INCLUDE}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${KORVEL_STAGED_INCLUDE}/${dir} SYMBOLIC)
  endif()
endforeach()
if(NOT EXISTS ${KORVEL_STAGED_INCLUDE}/boost/variant.hpp)
  message(FATAL_ERROR "Boost's headers are missing (/usr/include/boost): run scripts/deps.sh")
endif()
include_directories(SYSTEM ${KORVEL_STAGED_INCLUDE})

add_library(Boost::boost INTERFACE IMPORTED)
set_target_properties(Boost::boost PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${KORVEL_STAGED_INCLUDE})
# find_package(CLI11) finds a package file that names the staged folder, not
# the system one.
if(EXISTS ${KORVEL_STAGED_INCLUDE}/CLI)
  set(KORVEL_STAGED_CMAKE ${CMAKE_BINARY_DIR}/staged-cmake/CLI11)
  file(WRITE ${KORVEL_STAGED_CMAKE}/CLI11Config.cmake
    "if(NOT TARGET CLI11::CLI11)\n"
    "  add_library(CLI11::CLI11 INTERFACE IMPORTED)\n"
    "  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${KORVEL_STAGED_INCLUDE})\n"
    "endif()\n")
  set(CLI11_DIR ${KORVEL_STAGED_CMAKE} CACHE PATH "CLI11's package folder (staged for the cross build)" FORCE)
endif()

# The runtime DLLs the toolchain's C++ programs need, copied beside ours.
set(KORVEL_RUNTIME_DLLS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
foreach(dll ${KORVEL_RUNTIME_DLLS})
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know ${dll}")
  endif()
  file(COPY ${path} DESTINATION ${CMAKE_BINARY_DIR})
endforeach()

# The DLLs are named as the host loads them: Korvel64u.dll, not libKorvel64u.dll.
set(CMAKE_SHARED_LIBRARY_PREFIX "")

# Under wine: ctest runs every Windows program through the wrapper.
find_program(KORVEL_WINE wine)
if(KORVEL_WINE)
  set(KORVEL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
else()
  message(STATUS "wine not found: the Windows programs build but cannot be tested here")
endif()

# GoogleTest from Debian's sources (package googletest), built with this
# toolchain: the prebuilt libgtest of the Linux system cannot be linked.
if(KORVEL_TESTS)
  set(KORVEL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources")
  if(NOT EXISTS ${KORVEL_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest's sources are missing (${KORVEL_GTEST_SOURCE_DIR}): run scripts/deps.sh windows")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KORVEL_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# korvel_windows_deliverable(<target>...): put a DLL or program in the top folder.
function(korvel_windows_deliverable)
  foreach(target ${ARGN})
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
        ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    endif()
  endforeach()
endfunction()
