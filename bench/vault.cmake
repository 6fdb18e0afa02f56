# Sealing and unsealing throughput in-process; bench/vault_compare.sh runs
# the side-by-side comparison with zip and the unsealing memory check.
add_executable(vault_bench ${CMAKE_CURRENT_SOURCE_DIR}/vault_bench.cpp)
target_link_libraries(vault_bench PRIVATE lumarel::vault benchmark::benchmark)
