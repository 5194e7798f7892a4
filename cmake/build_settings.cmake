# Addresses of the hosted service; a build setting, not a constant in the code.
set(QUILLPOST_DEFAULT_SERVER "https://api.quillpost.app" CACHE STRING "Default server address")
set(QUILLPOST_LEGACY_SERVER "https://relay.quillpost.app" CACHE STRING "Former hosted address of this product")
set(QUILLPOST_FERRYLINK_SERVER "https://api.ferrylink.app" CACHE STRING "Former product's hosted address")
