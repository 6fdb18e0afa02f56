# The page bundle compiled into the program as the tree "pages":
#  - LUMAREL_FRONTEND_OUT names a folder already built: that folder;
#  - else, once frontend/package.json exists: its `npm run build` output
#    (frontend/out), rebuilt when the page's sources change;
#  - else a placeholder page, so the program builds and starts before the
#    web page exists.
set(LUMAREL_FRONTEND_OUT "" CACHE PATH "A built web page folder to embed instead of building frontend/")
set(_frontend ${CMAKE_SOURCE_DIR}/frontend)
if(LUMAREL_FRONTEND_OUT)
  if(NOT EXISTS ${LUMAREL_FRONTEND_OUT}/index.html)
    message(FATAL_ERROR "LUMAREL_FRONTEND_OUT=${LUMAREL_FRONTEND_OUT} has no index.html")
  endif()
  lumarel_embed_files(lumarel_app pages ${LUMAREL_FRONTEND_OUT})
elseif(EXISTS ${_frontend}/package.json)
  find_program(NPM npm REQUIRED)
  # What the build reads (its type check covers the tests and scripts too),
  # never its own output in out/ nor node_modules: a recursive "*.html" would
  # make every other build of the page (npm test, the sanitizer build) leave
  # this one stale.
  file(GLOB_RECURSE _page_sources CONFIGURE_DEPENDS
    ${_frontend}/src/* ${_frontend}/public/* ${_frontend}/test/* ${_frontend}/scripts/*
    ${CMAKE_SOURCE_DIR}/packages/*/src/*)
  file(GLOB _page_top CONFIGURE_DEPENDS ${_frontend}/*.html ${_frontend}/*.json ${_frontend}/*.ts)
  list(APPEND _page_sources ${_page_top})
  set(_stamp ${CMAKE_CURRENT_BINARY_DIR}/frontend_build.stamp)
  add_custom_command(
    OUTPUT ${_stamp}
    COMMAND ${NPM} run build --workspace frontend
    COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    DEPENDS ${_page_sources} ${CMAKE_SOURCE_DIR}/package-lock.json
    COMMENT "Building the web page"
    VERBATIM)
  # The built files are only known once the build ran: list them then.
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/embed_pages)
  add_custom_command(
    OUTPUT ${_out}.cpp ${_out}.bin
    COMMAND ${CMAKE_COMMAND} -DROOT=${_frontend}/out -DLIST=${_out}.list -P ${CMAKE_CURRENT_SOURCE_DIR}/list_files.cmake
    COMMAND lumarel-embed pages ${_frontend}/out ${_out}.list ${_out}
    DEPENDS ${_stamp} lumarel-embed ${CMAKE_CURRENT_SOURCE_DIR}/list_files.cmake
    COMMENT "Embedding the web page"
    VERBATIM)
  target_sources(lumarel_app PRIVATE ${_out}.cpp)
  set_source_files_properties(${_out}.cpp PROPERTIES OBJECT_DEPENDS ${_out}.bin)
else()
  lumarel_embed_files(lumarel_app pages ${CMAKE_CURRENT_SOURCE_DIR}/placeholder)
endif()
