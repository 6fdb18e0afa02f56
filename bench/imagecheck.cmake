# The photo-or-graphic check on 12-megapixel pictures (Google Benchmark).
add_executable(imagecheck_bench ${CMAKE_CURRENT_SOURCE_DIR}/imagecheck_bench.cpp)
target_link_libraries(imagecheck_bench PRIVATE lumarel::imagecheck benchmark::benchmark)
lumarel_build_paths(imagecheck_bench LUMAREL_SOURCE_DIR ${CMAKE_SOURCE_DIR})
