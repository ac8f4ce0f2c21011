# toviktool: the dialog program.
add_executable(toviktool toviktool.cpp)
target_link_libraries(toviktool PRIVATE tovik_ui CLI11::CLI11)
install(TARGETS toviktool RUNTIME DESTINATION bin)
