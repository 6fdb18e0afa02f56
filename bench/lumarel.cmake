# Benchmarks of the project store (Google Benchmark).
add_executable(lumarel_store_bench ${CMAKE_CURRENT_SOURCE_DIR}/lumarel_store_bench.cpp)
target_link_libraries(lumarel_store_bench PRIVATE lumarel::lumarel benchmark::benchmark)
