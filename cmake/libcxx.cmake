# QUILLPOST_LIBCXX: compile and link against LLVM's libc++ instead of the
# system's libstdc++ (clang only), the standard library a Mac build uses.
# Every C++ library linked must then be libc++ too: {fmt} is taken header-only
# and GoogleTest is compiled from source (cmake/googletest.cmake).
option(QUILLPOST_LIBCXX "Build against libc++ (clang)" OFF)
if(QUILLPOST_LIBCXX)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUILLPOST_LIBCXX needs clang, not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  add_compile_options(-stdlib=libc++)
  add_link_options(-stdlib=libc++)
endif()
