# The tool as a Debian package, built by CPack from the normal build:
# `cpack` in the build folder writes quillpost_<version>_<arch>.deb. It holds
# the install component "tool" only (no stand-ins, no tests); its version is
# the project's, and dpkg-shlibdeps works out its Depends.
# CPack installs from the build as it is: it packs the normal build and never
# builds the whole tree first (scripts/test-deb checks the tool is up to date).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillpost)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Quillpost)
set(CPACK_PACKAGE_CONTACT "Quillpost maintainers <maintainers@quillpost.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Send and read texts through your own phone number")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_DEBIAN_PACKAGE_NAME quillpost)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quillpost maintainers <maintainers@quillpost.app>")
# The long description; CPack puts the summary above it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "quillpost lets scripts and AI agents send texts and read the replies \
through the user's own phone number, by way of a Mac relay. This package holds \
the command-line tool for the text commands.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quillpost.app")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
