# Image codecs and resampling (Google Benchmark); bench/image_compare.sh runs
# the side-by-side comparison with ImageMagick.
pkg_check_modules(PKG_spng_bench REQUIRED IMPORTED_TARGET spng)
add_executable(image_bench ${CMAKE_CURRENT_SOURCE_DIR}/image_bench.cpp)
target_link_libraries(image_bench PRIVATE lumarel::image benchmark::benchmark PkgConfig::PKG_spng_bench)
