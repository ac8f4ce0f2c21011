add_executable(tovik-vscanner tovik-vscanner.cpp)
target_link_libraries(tovik-vscanner PRIVATE tovik_simlink CLI11::CLI11)
tovik_use_pch(tovik-vscanner APP)
