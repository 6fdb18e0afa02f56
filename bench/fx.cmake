# Photo effects: the plane blur, the cache's hit and miss paths and the
# worker pool (Google Benchmark); fx_gauss blurs a plane file from the command
# line so bench/fx_compare.sh can run it side by side with `vips gaussblur`.
add_executable(fx_bench ${CMAKE_CURRENT_SOURCE_DIR}/fx_bench.cpp)
target_link_libraries(fx_bench PRIVATE lumarel::fx benchmark::benchmark)
add_executable(fx_gauss ${CMAKE_CURRENT_SOURCE_DIR}/fx_gauss.cpp)
target_link_libraries(fx_gauss PRIVATE lumarel::fx)
