# The program's version has one home, the top-level project (CMakeLists.txt:
# project(sorbel VERSION major.minor.build) and SBL_RELEASE_DATE); the builds of SBL.EXE
# and SBL.COM get it from there as SBL_VERSION and SBL_RELEASE_DATE. Every build writes
# it into generated/sbl_version.h under its binary folder, which the target sbl_version
# puts on the include path (sources, tests and the .rc script include "sbl_version.h"),
# and sets SBL_VERSION_TEXT ("1.23") for the documents it configures.
function(sbl_version version date)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "version '${version}' is not major.minor.build; the top-level "
                        "build hands it to the builds of SBL.EXE and SBL.COM")
  endif()
  set(SBL_VERSION_MAJOR ${CMAKE_MATCH_1})
  set(SBL_VERSION_MINOR ${CMAKE_MATCH_2})
  set(SBL_VERSION_BUILD ${CMAKE_MATCH_3})
  if(date STREQUAL "")
    message(FATAL_ERROR "no release date: the top-level build sets SBL_RELEASE_DATE")
  endif()
  set(SBL_RELEASE_DATE "${date}")
  set(dir ${CMAKE_BINARY_DIR}/generated)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/sbl_version.h.in ${dir}/sbl_version.h @ONLY)
  add_library(sbl_version INTERFACE)
  target_include_directories(sbl_version INTERFACE ${dir})
  set(SBL_VERSION_HEADER ${dir}/sbl_version.h PARENT_SCOPE)
  set(SBL_VERSION_TEXT "${SBL_VERSION_MAJOR}.${SBL_VERSION_MINOR}" PARENT_SCOPE)
endfunction()
