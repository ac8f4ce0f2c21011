# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE): a Debian package installs below
# /usr, and its man pages and files name the prefix the tree was configured for.
if(NOT CPACK_TOVIK_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "This tree is configured for the prefix ${CPACK_TOVIK_INSTALL_PREFIX}: a package needs "
    "-DCMAKE_INSTALL_PREFIX=/usr, so that its man pages name the files where they are (scripts/package.sh)")
endif()
if(NOT CPACK_TOVIK_BUILD_DOCS)
  message(FATAL_ERROR "This tree is configured without TOVIK_BUILD_DOCS: the package would have no man pages "
    "and no completion (scripts/package.sh)")
endif()
