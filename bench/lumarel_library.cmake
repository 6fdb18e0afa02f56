# The library's sealing of projects (through the vault component).
add_executable(library_bench ${CMAKE_CURRENT_SOURCE_DIR}/vault_library_bench.cpp)
target_link_libraries(library_bench PRIVATE lumarel::lumarel benchmark::benchmark)
