# Precompiled headers.
#
# Most of the compile time of a file in this tree goes into parsing the standard library,
# GoogleTest, CLI11, nlohmann json and Qt again. Each set below is precompiled once, by a
# small holder target, and every target of the tree reuses it:
#
#   tovik_use_pch(<target> <set>)
#
#   CORE     the standard library                       libraries and programs without Qt
#   APP      CORE + nlohmann json                       toviktool-cli, tovik-vscanner
#   TEST     CORE + GoogleTest + GoogleMock             test programs without Qt
#   UI       CORE + the common Qt Widgets headers       tovik_ui, toviktool
#   UI_TEST  UI + GoogleTest + GoogleMock               test programs that link Qt
#
# CLI11 is in none of them: its header defines objects and classes whose code is compiled
# into every file that includes it (a dozen seconds each), so it belongs only in the few
# files that build a command line.
#
# tovik_add_test() calls it already; a library or program made with add_library() or
# add_executable() calls it itself (src/CMakeLists.txt, app/*.cmake), and the check at the
# end of the top-level CMakeLists.txt names any target that does not. A reused header is
# only valid for files compiled with the same flags and macros as its holder: the holders
# link what their users link (Qt adds -fPIC and its macros); a user may define macros of
# its own but none that a precompiled header looks at. A module that defines macros for
# the headers it includes, such as Qt Test, stays out of the sets.
#
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without them, which shows an #include
# missing from a file that the precompiled headers hide.

set(TOVIK_PCH_CORE
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstdio>
  <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional> <map> <memory> <mutex>
  <optional> <sstream> <stdexcept> <string> <string_view> <thread> <vector>)
set(TOVIK_PCH_APP ${TOVIK_PCH_CORE} <nlohmann/json.hpp>)
set(TOVIK_PCH_TEST ${TOVIK_PCH_CORE} <gtest/gtest.h> <gmock/gmock.h>)
set(TOVIK_PCH_UI ${TOVIK_PCH_CORE} <QApplication> <QDialog> <QLabel> <QLineEdit> <QPushButton>
  <QString> <QTimer> <QWidget>)

# Test programs are compiled without optimisation (-O0) in the optimised build types: the
# code they test is in the libraries, compiled as the build type says, and the test
# bodies, mostly GoogleTest's expanded macros, compile in a third of the time at -O0
# (against -O2; -Og takes two fifths more than -O0).
set(TOVIK_TEST_COMPILE_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-O0>)

set(TOVIK_PCH_STUB ${CMAKE_BINARY_DIR}/generated/pch_holder.cpp)
file(WRITE ${TOVIK_PCH_STUB} "// holds a precompiled header for the targets that reuse it\n")

# tovik_pch_holder(<name> HEADERS <headers...> LIBS <libs...>)
function(tovik_pch_holder name)
  cmake_parse_arguments(H "" "" "HEADERS;LIBS" ${ARGN})
  add_library(${name} STATIC ${TOVIK_PCH_STUB})
  target_link_libraries(${name} PRIVATE ${H_LIBS})
  target_precompile_headers(${name} PRIVATE ${H_HEADERS})
endfunction()

if(NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
  # Code inlined from a precompiled header loses its system-header mark in GCC 12, whose
  # buffer-size warnings then report their known false positives inside libstdc++'s
  # std::string as errors of our files. The builds without precompiled headers (the
  # no-UI stage of CI) keep these warnings.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict)
  endif()
  tovik_pch_holder(tovik_pch_core HEADERS ${TOVIK_PCH_CORE})
  tovik_pch_holder(tovik_pch_app HEADERS ${TOVIK_PCH_APP} LIBS nlohmann_json::nlohmann_json)
  if(TOVIK_BUILD_TESTS)
    tovik_pch_holder(tovik_pch_test HEADERS ${TOVIK_PCH_TEST} LIBS GTest::gtest GTest::gmock)
    target_compile_options(tovik_pch_test PRIVATE ${TOVIK_TEST_COMPILE_OPTIONS})
  endif()
  if(TOVIK_BUILD_UI)
    tovik_pch_holder(tovik_pch_ui HEADERS ${TOVIK_PCH_UI} LIBS Qt6::Widgets)
    if(TOVIK_BUILD_TESTS)
      tovik_pch_holder(tovik_pch_ui_test HEADERS ${TOVIK_PCH_UI} <gtest/gtest.h> <gmock/gmock.h>
        LIBS Qt6::Widgets GTest::gtest GTest::gmock)
      target_compile_options(tovik_pch_ui_test PRIVATE ${TOVIK_TEST_COMPILE_OPTIONS})
    endif()
  endif()
endif()

# tovik_use_pch(<target> CORE|APP|TEST|UI|UI_TEST)
function(tovik_use_pch target set)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  string(TOLOWER "tovik_pch_${set}" holder)
  if(NOT TARGET ${holder})
    message(FATAL_ERROR "tovik_use_pch(${target} ${set}): no precompiled header set ${set}")
  endif()
  target_precompile_headers(${target} REUSE_FROM ${holder})
endfunction()

# Names every library and program of the tree that compiles without precompiled headers
# (called once, at the end of the top-level CMakeLists.txt).
function(tovik_check_pch)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  set(dirs ${PROJECT_SOURCE_DIR})
  set(missing)
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(sources ${target} SOURCES)
      # (qt_add_resources makes an object library of its own for the generated file)
      if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$" AND sources
         AND NOT target MATCHES "_resources_[0-9]+$")
        get_target_property(pch ${target} PRECOMPILE_HEADERS)
        get_target_property(reuse ${target} PRECOMPILE_HEADERS_REUSE_FROM)
        if(NOT pch AND NOT reuse)
          list(APPEND missing ${target})
        endif()
      endif()
    endforeach()
  endwhile()
  if(missing)
    message(WARNING "Compiled without precompiled headers: ${missing}. Give each "
      "tovik_use_pch(<target> <set>) (cmake/TovikPch.cmake), or declare a test with tovik_add_test().")
  endif()
endfunction()
