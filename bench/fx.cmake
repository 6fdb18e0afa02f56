# Photo effects: the plane blur, the cache's hit and miss paths and the
# worker pool (Google Benchmark); fx_gauss blurs a plane file from the command
# line so bench/fx_compare.sh can run it side by side with `vips gaussblur`.
add_executable(fx_bench ${CMAKE_CURRENT_SOURCE_DIR}/fx_bench.cpp)
target_link_libraries(fx_bench PRIVATE lumarel::fx benchmark::benchmark)
add_executable(fx_gauss ${CMAKE_CURRENT_SOURCE_DIR}/fx_gauss.cpp)
target_link_libraries(fx_gauss PRIVATE lumarel::fx)
# Every treatment kind at its defaults on a 12-megapixel photo, as a table.
add_executable(fx_kinds ${CMAKE_CURRENT_SOURCE_DIR}/fx_kinds.cpp)
target_include_directories(fx_kinds PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(fx_kinds PRIVATE lumarel::fx)
# The whole-photo treatments at 12 megapixels with their peak memory, and the
# patch search beside its plain form (bench/fx_retouch.sh runs every case).
add_executable(fx_retouch ${CMAKE_CURRENT_SOURCE_DIR}/fx_retouch.cpp)
target_include_directories(fx_retouch PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(fx_retouch PRIVATE lumarel::fx)
