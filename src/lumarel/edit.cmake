# The edit language's end-to-end benchmark.
if(LUMAREL_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(lumarel_edit_bench ${CMAKE_SOURCE_DIR}/bench/lumarel_edit_bench.cpp)
  target_link_libraries(lumarel_edit_bench PRIVATE lumarel::lumarel benchmark::benchmark)
endif()
