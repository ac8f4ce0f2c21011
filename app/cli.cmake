# toviktool-cli. The shared pieces of the command line are a library of their own, so
# that the tests use them directly; each command group is one file of the program.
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
target_link_libraries(tovik_cli_support PUBLIC tovik_app_common tovik_core CLI11::CLI11 nlohmann_json::nlohmann_json)

add_executable(toviktool-cli
  cli/CliMain.cpp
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
target_link_libraries(toviktool-cli PRIVATE tovik_cli_support)
# The command groups compile as one file: each file that includes CLI11 costs a dozen
# seconds of compile time for the library's own code, whatever it uses of it. Helpers of
# the group files (in their unnamed namespaces) therefore need names of their own.
set_target_properties(toviktool-cli PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
tovik_use_pch(tovik_cli_support APP)
tovik_unity(tovik_cli_support)
tovik_use_pch(toviktool-cli APP)
