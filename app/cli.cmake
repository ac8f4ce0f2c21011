# toviktool-cli. The shared pieces of the command line are a library of their own, and the
# commands (one file per group) another, so that the tests use them directly.
add_library(tovik_cli_support STATIC
  cli/CliSession.cpp
  cli/CliSupport.cpp
  cli/Context.cpp
  cli/DeviceCatalog.cpp
  cli/ScsiDeviceSource.cpp
  cli/FlashFile.cpp
  cli/FlashWrite.cpp
  cli/InputFile.cpp
  cli/Interrupt.cpp
  cli/Output.cpp
  cli/OutputFile.cpp
  cli/Progress.cpp
  cli/Recording.cpp
)
target_include_directories(tovik_cli_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tovik_cli_support PUBLIC tovik_app_common tovik_core nlohmann_json::nlohmann_json)

# The commands: the table that the group files fill, and the parser built from it. An
# object library, so that every group's registration is linked in (a static library would
# leave out the group files, which nothing calls by name), and the tests walk the table
# the program has.
add_library(tovik_cli_commands OBJECT
  cli/CommandLine.cpp
  cli/CommandSet.cpp
  cli/Completion.cpp
  # command groups, one file each
  cli/DeviceCommands.cpp
  cli/MemoryCommands.cpp
  cli/FlashCommands.cpp
  cli/ParameterCommands.cpp
  cli/FileCommands.cpp
  cli/FirmwareCommands.cpp
  cli/ServiceCommands.cpp
  cli/CalibrationCommands.cpp
  cli/MonitorCommands.cpp
  cli/SequenceCalibration.cpp
  cli/ServiceCapture.cpp
  cli/RecordedCommands.cpp
  cli/RecordsCommands.cpp
)
# CLI11 only in CommandLine.cpp, which builds the parser from the table: each file that
# includes it costs a dozen seconds of compile time for the library's own code, so it
# compiles beside the batch of the others.
target_link_libraries(tovik_cli_commands PUBLIC tovik_cli_support PRIVATE CLI11::CLI11)
set_source_files_properties(cli/CommandLine.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
tovik_use_pch(tovik_cli_support APP)
tovik_unity(tovik_cli_support)
tovik_use_pch(tovik_cli_commands APP)
# Batches as every target's: the helpers in the group files' unnamed namespaces need names
# of their own within the library.
tovik_unity(tovik_cli_commands)

add_executable(toviktool-cli cli/CliMain.cpp)
target_link_libraries(toviktool-cli PRIVATE tovik_cli_commands)
tovik_use_pch(toviktool-cli APP)
