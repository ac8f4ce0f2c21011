# toviktool: the dialog program.
add_executable(toviktool toviktool.cpp)
target_include_directories(toviktool PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(toviktool PRIVATE tovik_app_common tovik_ui CLI11::CLI11)
install(TARGETS toviktool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ui)
tovik_use_pch(toviktool UI)
