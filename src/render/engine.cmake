# The engine decodes captures (contrast check, panoramas) with the image codecs.
target_link_libraries(lumarel_render PUBLIC lumarel::image)

# Every integration test of the engine starts a browser (a handful of
# processes); the busiest run many renders at once. Declared to CTest so a
# parallel run never starts them all together on a small machine. The test
# names are known only once they are discovered, so the properties are set
# in a script that runs after the discovered list is read.
if(TARGET render_itest)
  set(_props ${CMAKE_CURRENT_BINARY_DIR}/render_itest_properties.cmake)
  file(WRITE ${_props} [=[
if(DEFINED render_itest_TESTS)
  set_tests_properties(${render_itest_TESTS} PROPERTIES PROCESSORS 2)
  foreach(_busy Render.EightAtOnce Render.ErrorTexts PageInBrowser.EachFindingAndFailure)
    list(FIND render_itest_TESTS ${_busy} _at)
    if(NOT _at EQUAL -1)
      set_tests_properties(${_busy} PROPERTIES PROCESSORS 4)
    endif()
  endforeach()
endif()
]=])
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_props})
endif()
