# The render page: its script is built from packages/ with esbuild at build
# time and compiled in together with the app fonts. Code layers are built at
# run time by the same esbuild, which the build puts beside the programs
# that use it (the developer tool, the tests, the benchmarks).
option(LUMAREL_RENDER_PAGE
  "Compile the render page into the program; needs esbuild from npm (scripts/setup). OFF builds without previews."
  ON)
option(LUMAREL_PAGE_FROM_SOURCE "Development builds: serve the render page built from this source tree" OFF)
if(LUMAREL_PAGE_FROM_SOURCE)
  target_compile_definitions(lumarel_render PRIVATE LUMAREL_PAGE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

if("woff2" IN_LIST LUMAREL_BUILT_COMPONENTS)
  target_link_libraries(lumarel_render PUBLIC lumarel::woff2)
  target_compile_definitions(lumarel_render PUBLIC LUMAREL_HAVE_WOFF2)
endif()

# LUMAREL_ESBUILD is found by the top-level list, before any component.

# The page's esbuild options, one list for this build and for bundlePage
# (compiled in as C string literals).
set(_flags_file ${CMAKE_CURRENT_SOURCE_DIR}/page_flags.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_flags_file})
file(STRINGS ${_flags_file} _lines)
set(_page_flags "")
set(_inc "")
foreach(_l IN LISTS _lines)
  if(_l STREQUAL "" OR _l MATCHES "^#")
    continue()
  endif()
  list(APPEND _page_flags "${_l}")
  string(REPLACE "\\" "\\\\" _e "${_l}")
  string(REPLACE "\"" "\\\"" _e "${_e}")
  string(APPEND _inc "\"${_e}\",\n")
endforeach()
set(_inc_file ${CMAKE_CURRENT_BINARY_DIR}/render_page_flags.inc)
set(_old "")
if(EXISTS ${_inc_file})
  file(READ ${_inc_file} _old)
endif()
if(NOT _old STREQUAL _inc)
  file(WRITE ${_inc_file} "${_inc}")
endif()
target_include_directories(lumarel_render PRIVATE ${CMAKE_CURRENT_BINARY_DIR})

if(LUMAREL_RENDER_PAGE)
  if(NOT LUMAREL_ESBUILD)
    message(FATAL_ERROR "esbuild not found: run scripts/setup, which installs the npm packages, or configure "
      "with -DLUMAREL_RENDER_PAGE=OFF to build without the render page")
  endif()
  set(_page_dir ${CMAKE_CURRENT_BINARY_DIR}/render_page)
  set(_page_js ${_page_dir}/render.js)
  file(GLOB_RECURSE _page_sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/packages/render-page/src/*
    ${CMAKE_SOURCE_DIR}/packages/kit/src/*
    ${CMAKE_SOURCE_DIR}/packages/scene/src/*
    ${CMAKE_SOURCE_DIR}/packages/tokens/src/*
    ${CMAKE_SOURCE_DIR}/packages/vector/src/*)
  # The embed step lists its files when CMake runs; the script is made later.
  if(NOT EXISTS ${_page_js})
    file(WRITE ${_page_js} "")
  endif()
  add_custom_command(
    OUTPUT ${_page_js}
    COMMAND ${LUMAREL_ESBUILD} packages/render-page/src/main.tsx ${_page_flags} --outfile=${_page_js} --log-level=warning
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    DEPENDS ${_page_sources} ${_flags_file}
    COMMENT "Building the render page script"
    VERBATIM)
  # The 3D drawing (three.js) is a module of its own that the page imports
  # only when a design has a 3D layer, so no other page parses it.
  set(_page_3d ${_page_dir}/scene3d-draw.js)
  if(NOT EXISTS ${_page_3d})
    file(WRITE ${_page_3d} "")
  endif()
  add_custom_command(
    OUTPUT ${_page_3d}
    COMMAND ${LUMAREL_ESBUILD} packages/kit/src/scene3d-draw.ts ${_page_flags} --format=esm --outfile=${_page_3d} --log-level=warning
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    DEPENDS ${_page_sources} ${_flags_file}
    COMMENT "Building the render page's 3D drawing"
    VERBATIM)
  add_custom_target(render_page_js DEPENDS ${_page_js} ${_page_3d})
  lumarel_embed_files(lumarel_render render_page ${_page_dir} GLOB render.js scene3d-draw.js DEPENDS render_page_js)
  lumarel_embed_files(lumarel_render render_fonts ${CMAKE_SOURCE_DIR}/packages/tokens/fonts GLOB *.woff2)
  target_compile_definitions(lumarel_render PRIVATE LUMAREL_EMBED_RENDER_PAGE)
endif()

# esbuild beside the programs that build code layers, where LocateEsbuild
# looks; nothing of the build tree is compiled into them.
if(LUMAREL_ESBUILD)
  foreach(_dir ${CMAKE_CURRENT_BINARY_DIR} ${CMAKE_BINARY_DIR}/tools/lumarel-dev ${CMAKE_BINARY_DIR}/bench)
    configure_file(${LUMAREL_ESBUILD} ${_dir}/esbuild COPYONLY)
  endforeach()
endif()

# The page tests that start chromium take their turn with the other browser
# tests instead of starting alongside them.
lumarel_browser_tests(render_itest "PageInBrowser.EachFindingAndFailure" "PageInBrowser.StarterRenders")
