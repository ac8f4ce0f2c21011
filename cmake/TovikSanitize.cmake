# Sanitizers and fuzzers, for every target of the tree.
#
#   -DTOVIK_SANITIZE="address;undefined"   AddressSanitizer (with LeakSanitizer) and UBSan;
#                                          any finding ends the program with an error
#   -DTOVIK_BUILD_FUZZ=ON                  the libFuzzer programs of fuzz/ (clang only); the
#                                          tree is compiled with coverage for them
#
# The presets "sanitize" (both) and the README's section on fuzzing show the use. Tests of
# a sanitized build run with the options of the test preset "sanitize", whose leak
# suppressions (tests/sanitizers/lsan.supp) hold only leaks of system libraries.

set(TOVIK_SANITIZE "" CACHE STRING "Sanitizers for every target, e.g. address;undefined")
option(TOVIK_BUILD_FUZZ "Build the libFuzzer programs (clang)" OFF)

if(TOVIK_SANITIZE)
  list(JOIN TOVIK_SANITIZE "," sanitizers)
  add_compile_options(-fsanitize=${sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${sanitizers})
endif()

if(TOVIK_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TOVIK_BUILD_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++), "
      "not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()
