# What the installation holds beside the programs, and the Debian packages.
#
# Two packages (components), so that a station without a display needs no Qt:
#
#   toviktool-cli  (cli)  toviktool-cli, tovik-vscanner, their man pages, the completion of
#                         toviktool-cli, the udev rule, the folder of the language file
#   toviktool      (ui)   the dialog program, its access code file, man page, menu entry,
#                         icon and AppStream metainfo; it depends on toviktool-cli
#
# Built in the build tree (below build/share, as they are installed):
#   - the man pages, from the programs' own --help and data/man/*.1.in (cmake/make-manpage.py);
#   - the completion scripts, from toviktool-cli --completion bash|zsh|fish;
#   - the PNG sizes of the icon, from data/icons/toviktool.svg (rsvg-convert).
# These run the programs that were just built: TOVIK_BUILD_DOCS is off for the sanitizer
# builds. A tool that is missing leaves its files out with a note, unless TOVIK_PACKAGE is
# on (scripts/package.sh): a package is never made without them.
#
# `cpack -G DEB` in a build tree configured for the prefix /usr makes the packages
# (scripts/package.sh does both, in build-package).

if(TOVIK_SANITIZE OR CMAKE_CROSSCOMPILING)
  set(tovik_docs_default OFF)
else()
  set(tovik_docs_default ON)
endif()
option(TOVIK_BUILD_DOCS "Build the man pages, completion scripts and icons of the installation" ${tovik_docs_default})
option(TOVIK_PACKAGE "Configure for the Debian packages: every file of the installation is needed" OFF)
set(TOVIK_PACKAGE_MAINTAINER "Norvale Service Software <service-software@norvale.com>" CACHE STRING
  "Maintainer of the Debian packages")
set(TOVIK_HOMEPAGE "https://www.norvale.com/service/toviktool" CACHE STRING "Home page of the tool")
set(TOVIK_SCREENSHOT_URL "https://www.norvale.com/service/toviktool/toviktool-main.png" CACHE STRING
  "Where the AppStream metainfo finds the screenshot (data/screenshots/toviktool-main.png published)")

set(TOVIK_APP_ID "com.norvale.toviktool")
set(tovik_share ${CMAKE_BINARY_DIR}/share)
set(tovik_docs_outputs "")

if(TOVIK_PACKAGE AND NOT TOVIK_BUILD_DOCS)
  message(FATAL_ERROR "TOVIK_PACKAGE needs TOVIK_BUILD_DOCS (the man pages and completion of the package)")
endif()

function(tovik_package_tool var program why)
  find_program(${var} ${program})
  if(NOT ${var})
    if(TOVIK_PACKAGE)
      message(FATAL_ERROR "${program} is needed for ${why} (scripts/install-deps.sh installs it)")
    endif()
    message(STATUS "${program} not found: ${why} left out (scripts/install-deps.sh installs it)")
  endif()
endfunction()

# ---- man pages and completion, from the programs themselves
if(TOVIK_BUILD_DOCS)
  find_package(Python3 COMPONENTS Interpreter)
  if(NOT Python3_Interpreter_FOUND AND TOVIK_PACKAGE)
    message(FATAL_ERROR "python3 is needed for the man pages")
  endif()
  set(man_programs toviktool-cli tovik-vscanner)
  if(TARGET toviktool)
    list(APPEND man_programs toviktool)
  endif()
  foreach(program ${man_programs})
    if(NOT TARGET ${program} OR NOT Python3_Interpreter_FOUND)
      continue()
    endif()
    set(page ${tovik_share}/man/man1/${program}.1.gz)
    add_custom_command(OUTPUT ${page}
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/make-manpage.py $<TARGET_FILE:${program}>
              ${PROJECT_SOURCE_DIR}/data/man/${program}.1.in ${page}
              --version ${PROJECT_VERSION} --date ${TOVIK_SOURCE_DATE}
              --set PREFIX=${CMAKE_INSTALL_PREFIX} --set UDEV_RULES=${CMAKE_INSTALL_PREFIX}/${TOVIK_UDEV_RULES_DIR}
      DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/make-manpage.py ${PROJECT_SOURCE_DIR}/data/man/${program}.1.in
      COMMENT "Man page of ${program}" VERBATIM)
    list(APPEND tovik_docs_outputs ${page})
    if(program STREQUAL "toviktool")
      install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ui)
    else()
      install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
    endif()
  endforeach()

  if(TARGET toviktool-cli)
    set(bash_completion ${tovik_share}/bash-completion/completions/toviktool-cli)
    set(zsh_completion ${tovik_share}/zsh/vendor-completions/_toviktool-cli)
    set(fish_completion ${tovik_share}/fish/vendor_completions.d/toviktool-cli.fish)
    foreach(shell bash zsh fish)
      set(script ${${shell}_completion})
      get_filename_component(folder ${script} DIRECTORY)
      add_custom_command(OUTPUT ${script}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
        COMMAND sh -c "\"$0\" --completion ${shell} > \"$1.part\" && mv \"$1.part\" \"$1\""
                $<TARGET_FILE:toviktool-cli> ${script}
        DEPENDS toviktool-cli
        COMMENT "Completion of toviktool-cli for ${shell}" VERBATIM)
      list(APPEND tovik_docs_outputs ${script})
      file(RELATIVE_PATH destination ${tovik_share} ${folder})
      install(FILES ${script} DESTINATION ${CMAKE_INSTALL_DATADIR}/${destination} COMPONENT cli)
    endforeach()
  endif()
endif()

# ---- device permissions, the language file's folder
install(FILES ${PROJECT_SOURCE_DIR}/data/udev/70-toviktool.rules DESTINATION ${TOVIK_UDEV_RULES_DIR} COMPONENT cli)
# ServiceTool.LOC goes here; the package owns the folder, not the file.
install(DIRECTORY DESTINATION ${CMAKE_INSTALL_DATADIR}/Lumarc COMPONENT cli)

# ---- the menu entry: desktop file, icon, metainfo
if(TARGET toviktool)
  install(FILES ${PROJECT_SOURCE_DIR}/data/desktop/${TOVIK_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT ui)
  install(FILES ${PROJECT_SOURCE_DIR}/data/icons/toviktool.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT ui)
  if(TOVIK_BUILD_DOCS)
    tovik_package_tool(TOVIK_RSVG_CONVERT rsvg-convert "the PNG sizes of the icon")
  endif()
  if(TOVIK_RSVG_CONVERT)
    foreach(size 16 22 24 32 48 64 128 256)
      set(png ${tovik_share}/icons/hicolor/${size}x${size}/apps/toviktool.png)
      add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${tovik_share}/icons/hicolor/${size}x${size}/apps
        COMMAND ${TOVIK_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${PROJECT_SOURCE_DIR}/data/icons/toviktool.svg
        DEPENDS ${PROJECT_SOURCE_DIR}/data/icons/toviktool.svg
        COMMENT "Icon ${size}x${size}" VERBATIM)
      list(APPEND tovik_docs_outputs ${png})
      install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT ui)
    endforeach()
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/data/desktop/${TOVIK_APP_ID}.metainfo.xml.in
    ${tovik_share}/metainfo/${TOVIK_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${tovik_share}/metainfo/${TOVIK_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT ui)
endif()

# ---- copyright and changelog of each package (share/doc/<package>/)
string(SUBSTRING "${TOVIK_SOURCE_DATE}" 0 4 TOVIK_COPYRIGHT_YEAR)
find_program(TOVIK_GZIP gzip)
foreach(component cli ui)
  if(component STREQUAL "ui")
    if(NOT TARGET toviktool)
      continue()
    endif()
    set(package toviktool)
  else()
    set(package toviktool-cli)
  endif()
  set(TOVIK_DEB_PACKAGE ${package})
  configure_file(${PROJECT_SOURCE_DIR}/data/debian/changelog.in ${CMAKE_BINARY_DIR}/package/${package}/changelog @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/data/debian/copyright.in ${CMAKE_BINARY_DIR}/package/${package}/copyright @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/${package}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
    COMPONENT ${component})
  if(TOVIK_GZIP)
    set(changelog ${CMAKE_BINARY_DIR}/package/${package}/changelog.gz)
    add_custom_command(OUTPUT ${changelog}
      COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" ${TOVIK_GZIP} ${CMAKE_BINARY_DIR}/package/${package}/changelog ${changelog}
      DEPENDS ${CMAKE_BINARY_DIR}/package/${package}/changelog
      COMMENT "Changelog of ${package}" VERBATIM)
    list(APPEND tovik_docs_outputs ${changelog})
    install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  endif()
endforeach()

if(tovik_docs_outputs)
  add_custom_target(tovik_docs ALL DEPENDS ${tovik_docs_outputs})
endif()

# ---- the Debian packages
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME toviktool)
set(CPACK_PACKAGE_VENDOR "Norvale")
set(CPACK_PACKAGE_VERSION ${TOVIK_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "${TOVIK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${TOVIK_PACKAGE_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOVIK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TOVIK_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/TovikCPackConfig.cmake)
set(CPACK_TOVIK_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_TOVIK_BUILD_DOCS ${TOVIK_BUILD_DOCS})

set(CPACK_COMPONENTS_ALL cli)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME toviktool-cli)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION utils)
# setfacl of the udev rule; addgroup for the group "scanner"
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "acl, adduser")
set(CPACK_DEBIAN_CLI_PACKAGE_RECOMMENDS "udev")
set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/data/debian/postinst ${PROJECT_SOURCE_DIR}/data/debian/postrm)
set(CPACK_COMPONENT_CLI_DESCRIPTION
"command line and virtual scanner of the KV-30/KV-70 service tool
TovikTool is the field-service and factory tool of the Norvale KV-30 and
KV-70 document scanners: sensor calibration, the double-feed and
registration adjustments, firmware load and diagnostics.
.
This package holds toviktool-cli, the command line for scripts and factory
lines, and tovik-vscanner, a virtual scanner on which everything runs
without hardware. Neither needs a display. The package's udev rule gives
the user at the machine, and the group scanner, access to the scanners on
USB and SCSI.")
if(TARGET toviktool)
  list(APPEND CPACK_COMPONENTS_ALL ui)
  set(CPACK_DEBIAN_UI_PACKAGE_NAME toviktool)
  set(CPACK_DEBIAN_UI_PACKAGE_SECTION graphics)
  # the same build of the command line: the two share settings, log and udev rule
  set(CPACK_DEBIAN_UI_PACKAGE_DEPENDS "toviktool-cli (= ${TOVIK_PACKAGE_VERSION})")
  set(CPACK_COMPONENT_UI_DESCRIPTION
"service tool of the KV-30/KV-70 document scanners (dialog program)
TovikTool is the field-service and factory tool of the Norvale KV-30 and
KV-70 document scanners: sensor calibration, the double-feed and
registration adjustments, firmware load and diagnostics.
.
This package holds toviktool, the dialog program, with its menu entry. It
starts with an access code (SERVICE, FACTORY or ADMIN), which decides what
it offers. The command line and the virtual scanner are in toviktool-cli.")
endif()

include(CPack)
