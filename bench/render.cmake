# Render engine: warm renders, start-up, parallel renders (compare with
# bench/render/puppeteer.mjs through bench/render/compare.sh).
add_executable(render_bench ${CMAKE_CURRENT_SOURCE_DIR}/render_bench.cpp)
target_link_libraries(render_bench PRIVATE lumarel::render)
