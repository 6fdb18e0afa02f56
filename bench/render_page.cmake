add_executable(render_page_bench render_page_bench.cpp)
target_link_libraries(render_page_bench PRIVATE lumarel::render benchmark::benchmark)
add_executable(render_page_files render_page_files.cpp)
target_link_libraries(render_page_files PRIVATE lumarel::render)
