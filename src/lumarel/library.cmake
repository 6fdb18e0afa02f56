# The library seals projects with the vault component, which is then built
# even when the component list leaves it out.
if(NOT "vault" IN_LIST LUMAREL_BUILT_COMPONENTS AND NOT TARGET lumarel_vault)
  add_subdirectory(${CMAKE_SOURCE_DIR}/src/vault ${CMAKE_BINARY_DIR}/src/vault)
endif()
target_link_libraries(lumarel_lumarel PUBLIC lumarel::vault)

if(LUMAREL_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(library_bench ${CMAKE_SOURCE_DIR}/bench/vault_library_bench.cpp)
  target_link_libraries(library_bench PRIVATE lumarel::lumarel benchmark::benchmark)
endif()
