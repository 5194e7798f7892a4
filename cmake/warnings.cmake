# Warnings for every target of ours; third-party headers come in as system includes.
add_compile_options(-Wall -Wextra)
option(QUILLPOST_WERROR "Treat warnings as errors" OFF)
if(QUILLPOST_WERROR)
  add_compile_options(-Werror)
endif()
# GCC 12 at -O3 reports false -Wrestrict inside libstdc++'s string
# concatenation (GCC bug 105651) and false -Wmaybe-uninitialized inside
# nlohmann::json's iterators; the debug and -O2 builds keep both checks.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<CONFIG:Release>:-Wno-restrict> $<$<CONFIG:Release>:-Wno-maybe-uninitialized>)
endif()
