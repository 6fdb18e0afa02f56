# The brand font check that runs every two minutes for an open project when
# there is nothing to do, and the colour measure of reference posters
# (Google Benchmark).
add_executable(brand_bench ${CMAKE_CURRENT_SOURCE_DIR}/brand_bench.cpp)
target_link_libraries(brand_bench PRIVATE lumarel::lumarel benchmark::benchmark)
