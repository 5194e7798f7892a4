# macOS targets: the oldest release the tool runs on, and optionally one
# binary for both Apple silicon and Intel. Included before project() so the
# compiler checks see them; other systems ignore both.
if(NOT CMAKE_OSX_DEPLOYMENT_TARGET)
  set(CMAKE_OSX_DEPLOYMENT_TARGET "13.0" CACHE STRING "Oldest macOS the build runs on")
endif()
option(QUILLPOST_UNIVERSAL "Build for arm64 and x86_64 in one binary on macOS" OFF)
if(QUILLPOST_UNIVERSAL AND CMAKE_HOST_APPLE AND NOT CMAKE_OSX_ARCHITECTURES)
  set(CMAKE_OSX_ARCHITECTURES "arm64;x86_64" CACHE STRING "Architectures of a macOS build" FORCE)
endif()
