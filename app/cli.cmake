add_executable(toviktool-cli
  cli/CliMain.cpp
  cli/CliSupport.cpp
  cli/CliSession.cpp
  cli/CliCommands.cpp
  common/DeviceOptions.cpp
)
target_include_directories(toviktool-cli PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(toviktool-cli PRIVATE tovik_core CLI11::CLI11 nlohmann_json::nlohmann_json)
tovik_use_pch(toviktool-cli APP)
