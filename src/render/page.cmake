# The render page: its script is built from packages/ with esbuild at build
# time and compiled in together with the app fonts.
set(_esbuild ${CMAKE_SOURCE_DIR}/node_modules/@esbuild/linux-x64/bin/esbuild)
target_compile_definitions(lumarel_render PRIVATE LUMAREL_ESBUILD_BUILD_PATH="${_esbuild}")

option(LUMAREL_PAGE_FROM_SOURCE "Development builds: serve the render page built from this source tree" OFF)
if(LUMAREL_PAGE_FROM_SOURCE)
  target_compile_definitions(lumarel_render PRIVATE LUMAREL_PAGE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

if("woff2" IN_LIST LUMAREL_BUILT_COMPONENTS)
  target_link_libraries(lumarel_render PUBLIC lumarel::woff2)
  target_compile_definitions(lumarel_render PUBLIC LUMAREL_HAVE_WOFF2)
endif()

if(EXISTS ${_esbuild})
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
    COMMAND ${_esbuild} packages/render-page/src/main.tsx
      --bundle --outfile=${_page_js} --format=iife --platform=browser --target=es2022
      --minify-whitespace --minify-syntax --jsx=automatic
      "--define:process.env.NODE_ENV=\"production\""
      --alias:@lumarel/kit=./packages/kit/src/index.ts
      --alias:@lumarel/scene=./packages/scene/src/index.ts
      --alias:@lumarel/scene/messages=./packages/scene/src/messages.ts
      --alias:@lumarel/tokens=./packages/tokens/src/index.ts
      --alias:@lumarel/vector=./packages/vector/src/index.ts
      --loader:.wasm=binary
      --resolve-extensions=.tsx,.ts,.jsx,.js,.mjs,.json
      --log-level=warning
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    DEPENDS ${_page_sources}
    COMMENT "Building the render page script"
    VERBATIM)
  add_custom_target(render_page_js DEPENDS ${_page_js})
  lumarel_embed_files(lumarel_render render_page ${_page_dir} GLOB render.js DEPENDS render_page_js)
  lumarel_embed_files(lumarel_render render_fonts ${CMAKE_SOURCE_DIR}/packages/tokens/fonts GLOB *.woff2)
  target_compile_definitions(lumarel_render PRIVATE LUMAREL_EMBED_RENDER_PAGE)
  # esbuild beside the developer tool, for code-layer builds at run time.
  file(COPY ${_esbuild} DESTINATION ${CMAKE_BINARY_DIR}/tools/lumarel-dev)
else()
  message(WARNING "esbuild not found (run npm ci): the render page is not compiled in")
endif()
