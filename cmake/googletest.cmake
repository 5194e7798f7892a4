# GoogleTest for the tests: the system's library, or, in a libc++ build, one
# compiled here from the sources Debian ships in /usr/src/googletest (the
# packaged library is built for libstdc++). Only read when BUILD_TESTING is on.
set(QUILLPOST_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources for a libc++ build")
if(NOT QUILLPOST_LIBCXX)
  find_package(GTest REQUIRED)
  return()
endif()
if(NOT EXISTS ${QUILLPOST_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "QUILLPOST_LIBCXX needs GoogleTest sources in ${QUILLPOST_GOOGLETEST_SOURCE}")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${QUILLPOST_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Its own code is not ours to hold to our warnings. It names its targets
# GTest::gtest, GTest::gmock and so on, as the packaged library does.
foreach(lib gtest gtest_main gmock gmock_main)
  target_compile_options(${lib} PRIVATE -w)
endforeach()
