# The project files handler: a large photo streamed and revalidation (a
# program without the window, so its memory is the serving's), and a 200 KB
# image over the page scheme in the real window (bench/app_files_bench.sh).
add_executable(app_files_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_files_bench.cpp)
target_link_libraries(app_files_bench PRIVATE lumarel_app)
target_link_options(app_files_bench PRIVATE -Wl,--as-needed)
add_executable(app_files_scheme ${CMAKE_CURRENT_SOURCE_DIR}/app_files_scheme.cpp)
target_link_libraries(app_files_scheme PRIVATE lumarel_app_testing lumarel_app_fixture)
