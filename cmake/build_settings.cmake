# Addresses of the hosted service; a build setting, not a constant in the code.
set(QUILLPOST_DEFAULT_SERVER "https://api.quillpost.app" CACHE STRING "Default server address")
set(QUILLPOST_LEGACY_SERVER "https://relay.quillpost.app" CACHE STRING "Former hosted address of this product")
set(QUILLPOST_FERRYLINK_SERVER "https://api.ferrylink.app" CACHE STRING "Former product's hosted address")

# The simulated-Mac seam: with QUILLPOST_SYSTEM_ROOT set, the tool looks up its
# fixed macOS paths under that folder. The tests need it; a release Mac build
# turns it off, so the tool always uses the real system paths.
option(QUILLPOST_SYSTEM_ROOT_SEAM "Let QUILLPOST_SYSTEM_ROOT move the fixed macOS paths" ON)
if(QUILLPOST_SYSTEM_ROOT_SEAM)
  set(QUILLPOST_SYSTEM_ROOT_SEAM_VALUE true)
else()
  set(QUILLPOST_SYSTEM_ROOT_SEAM_VALUE false)
endif()
