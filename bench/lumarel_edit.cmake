# The edit language's end-to-end benchmark.
add_executable(lumarel_edit_bench ${CMAKE_CURRENT_SOURCE_DIR}/lumarel_edit_bench.cpp)
target_link_libraries(lumarel_edit_bench PRIVATE lumarel::lumarel benchmark::benchmark)
