# The version the programs show and the packages carry.
#
#   TOVIK_GIT_DESCRIBE      `git describe` of the source tree at configure time
#                           ("v0.1.0-3-g1a2b3c4d5e6f", "1a2b3c4d5e6f-dirty"); empty when the
#                           tree is no git repository of its own (a source archive)
#   TOVIK_VERSION_TEXT      what --version shows after the program's name:
#                           "0.1.0 (git 1a2b3c4d5e6f)", or "0.1.0" without a repository
#   TOVIK_PACKAGE_VERSION   the Debian package version: "0.1.0" at the tag v0.1.0 of a clean
#                           tree, else "0.1.0+git<commits>.g<hash>[.dirty]", which sorts
#                           after the release and after every earlier commit
#   TOVIK_SOURCE_DATE       the date of the commit (YYYY-MM-DD) for the man pages and the
#                           metainfo, TOVIK_SOURCE_DATE_RFC2822 its time for the changelog;
#                           without a repository the configure time ($SOURCE_DATE_EPOCH
#                           when set)
#
# A commit or a checkout configures the tree again (the configure step depends on the
# reflog of HEAD), so the commit shown is the one built. Only the generated VersionText.cpp
# changes then; Version.h stays as it is and nothing that includes it is compiled again.

set(TOVIK_GIT_DESCRIBE "")
set(TOVIK_PACKAGE_VERSION "${PROJECT_VERSION}")
string(TIMESTAMP TOVIK_SOURCE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP TOVIK_SOURCE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)

find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --show-toplevel
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE top RESULT_VARIABLE failed
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" here)
  endif()
  # A source archive unpacked inside some other repository is not that repository's commit.
  if(NOT failed AND top STREQUAL here)
    macro(tovik_git var)
      execute_process(COMMAND "${GIT_EXECUTABLE}" ${ARGN} WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        OUTPUT_VARIABLE ${var} OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endmacro()
    tovik_git(TOVIK_GIT_DESCRIBE describe --tags --match "v[0-9]*" --always --dirty --abbrev=12)
    tovik_git(hash rev-parse --short=12 HEAD)
    tovik_git(commits rev-list --count HEAD)
    tovik_git(date log -1 --format=%cs HEAD)
    tovik_git(time log -1 --format=%cD HEAD)
    if(date MATCHES "^[0-9]+-[0-9]+-[0-9]+$")
      set(TOVIK_SOURCE_DATE "${date}")
      set(TOVIK_SOURCE_DATE_RFC2822 "${time}")
    endif()
    if(NOT TOVIK_GIT_DESCRIBE STREQUAL "v${PROJECT_VERSION}" AND hash MATCHES "^[0-9a-f]+$")
      set(TOVIK_PACKAGE_VERSION "${PROJECT_VERSION}+git${commits}.g${hash}")
      if(TOVIK_GIT_DESCRIBE MATCHES "-dirty$")
        string(APPEND TOVIK_PACKAGE_VERSION ".dirty")
      endif()
    endif()
    foreach(name HEAD logs/HEAD)
      tovik_git(path rev-parse --path-format=absolute --git-path ${name})
      if(EXISTS "${path}")
        set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
      endif()
    endforeach()
  endif()
endif()

if(TOVIK_GIT_DESCRIBE STREQUAL "")
  set(TOVIK_VERSION_TEXT "${PROJECT_VERSION}")
else()
  set(TOVIK_VERSION_TEXT "${PROJECT_VERSION} (git ${TOVIK_GIT_DESCRIBE})")
endif()
message(STATUS "TovikTool ${TOVIK_VERSION_TEXT}, package version ${TOVIK_PACKAGE_VERSION}")

configure_file("${PROJECT_SOURCE_DIR}/src/Base/Version.h.in" "${CMAKE_BINARY_DIR}/generated/Version.h" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/src/Base/VersionText.cpp.in" "${CMAKE_BINARY_DIR}/generated/VersionText.cpp"
  @ONLY)
