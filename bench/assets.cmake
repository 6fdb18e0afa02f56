# Preflight of a 12-megapixel photo, and the asset list of a project whose
# records exist (Google Benchmark).
if("lumarel" IN_LIST LUMAREL_BUILT_COMPONENTS)
  add_executable(assets_bench ${CMAKE_CURRENT_SOURCE_DIR}/assets_bench.cpp)
  target_link_libraries(assets_bench PRIVATE lumarel::lumarel benchmark::benchmark)
endif()
