# The undo point taken before a prompt leaves: a project of 20 designs.
add_executable(app_snapshot_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_snapshot_bench.cpp)
target_link_libraries(app_snapshot_bench PRIVATE lumarel_app benchmark::benchmark)
