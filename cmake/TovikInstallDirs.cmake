# Where `cmake --install` and the packages put the files, below the prefix (GNUInstallDirs):
#
#   bin/                                     the three programs (toviktool.KEY may join them)
#   share/toviktool/access-codes             the access code file of the dialog program
#   share/Lumarc/                            the folder of the language file ServiceTool.LOC
#   share/man/man1/                          the man pages
#   share/bash-completion/completions/, share/zsh/vendor-completions/,
#   share/fish/vendor_completions.d/         the completion of toviktool-cli
#   share/applications/, share/icons/hicolor/, share/metainfo/   the menu entry
#   share/doc/<package>/                     copyright and changelog of each package
#   lib/udev/rules.d/                        the device permissions (TOVIK_UDEV_RULES_DIR)
#
# The programs find their data in the share folder beside their bin folder (Base/Paths.h):
# a layout where that is not so would install programs that cannot find their access codes.

include(GNUInstallDirs)

file(RELATIVE_PATH tovik_share_from_bin "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMAKE_INSTALL_DATADIR}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_DATADIR}"
   OR NOT tovik_share_from_bin STREQUAL "../share")
  message(FATAL_ERROR "CMAKE_INSTALL_BINDIR (${CMAKE_INSTALL_BINDIR}) and CMAKE_INSTALL_DATADIR "
    "(${CMAKE_INSTALL_DATADIR}) must be folders bin and share of one prefix: the programs look for their "
    "data in ../share beside their own folder")
endif()

# The udev rules below the prefix: /usr/lib/udev/rules.d in the package (the same folder as
# /lib/udev/rules.d on Debian 12, whose /lib is /usr/lib), PREFIX/lib/udev/rules.d for
# `cmake --install --prefix PREFIX`, which udev does not read: copy the rule to
# /etc/udev/rules.d for such an installation (README, "Device permissions").
set(TOVIK_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Folder of the udev rule, below the prefix")
