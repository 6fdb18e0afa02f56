add_executable(render_page_bench render_page_bench.cpp)
target_link_libraries(render_page_bench PRIVATE lumarel::render benchmark::benchmark)
