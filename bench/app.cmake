# The desktop window's first paint, bridge round trip and event stream
# (a plain program run under a virtual display by app_shell_bench.sh).
add_executable(app_shell_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_shell_bench.cpp)
target_link_libraries(app_shell_bench PRIVATE lumarel_app_testing lumarel_app_fixture)
