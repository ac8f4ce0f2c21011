# Unity builds of the libraries and programs.
#
# Most of the compile time of a library file goes into code generation for the inline and
# template functions it uses from the standard library, nlohmann json and Qt, which every
# file of a library compiles again for itself. A library built as a few batches of its
# files compiles each of them once per batch:
#
#   tovik_unity(<target> [BATCH <n>])
#
# The files of a batch are one translation unit: helpers in their unnamed namespaces and
# file-local macros need names of their own within the target. A file that cannot share
# one is left out with set_source_files_properties(<file> DIRECTORY <folder that made the
# target> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON). tovik_add_test() batches the files of
# a test program.
#
# -DTOVIK_UNITY_BUILD=OFF builds every file on its own (the no-ui preset does, together
# with no precompiled headers, to show an #include that a file misses).

option(TOVIK_UNITY_BUILD "Compile the files of each library and program in batches" ON)
set(TOVIK_UNITY_BATCH 16 CACHE STRING "Files per batch of a unity build")

function(tovik_unity target)
  cmake_parse_arguments(U "" "BATCH" "" ${ARGN})
  if(NOT TOVIK_UNITY_BUILD)
    return()
  endif()
  if(NOT DEFINED U_BATCH)
    set(U_BATCH ${TOVIK_UNITY_BATCH})
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${U_BATCH})
  # GCC takes every file of a batch for a header, whose classes must not use a type of an
  # unnamed namespace; the builds without batches keep the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
