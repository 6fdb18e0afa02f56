# Agent connection: session updates to events, in-process and through the
# fake agent on the official protocol SDK (needs node and the npm workspace).
add_executable(agent_bench ${CMAKE_CURRENT_SOURCE_DIR}/agent_bench.cpp)
target_link_libraries(agent_bench PRIVATE lumarel::agent benchmark::benchmark)
lumarel_build_paths(agent_bench LUMAREL_SOURCE_DIR ${CMAKE_SOURCE_DIR})
