# Render engine: warm renders, start-up, parallel renders (compare with
# bench/render/puppeteer.mjs through bench/render/compare.sh), and warm
# renders of real designs with and without prepared tabs, beside
# puppeteer-core on the same design (render_design_bench DESIGN RENDERS SCALE
# bench/render/puppeteer.mjs; bench/render/before_after.sh puts them beside
# an older build).
add_executable(render_bench ${CMAKE_CURRENT_SOURCE_DIR}/render_bench.cpp)
target_link_libraries(render_bench PRIVATE lumarel::render)
add_executable(render_design_bench ${CMAKE_CURRENT_SOURCE_DIR}/render_design_bench.cpp)
target_link_libraries(render_design_bench PRIVATE lumarel::render)
