# The engine decodes captures (contrast check, panoramas) with the image codecs.
target_link_libraries(lumarel_render PUBLIC lumarel::image)

# Every integration test of the engine starts a browser (a handful of
# processes), except those of the stand-in browser: they take their turn
# with the other browser tests of the suite (the "browser" lock of
# lumarel_browser_tests), and those that render many pages at once ask for
# more processors. The names are known only once the tests are discovered,
# so the properties are set by a script that runs after the list is read.
if(TARGET render_itest)
  set(_props ${CMAKE_CURRENT_BINARY_DIR}/render_itest_engine_properties.cmake)
  file(WRITE ${_props} [=[
if(DEFINED render_itest_TESTS)
  foreach(_t ${render_itest_TESTS})
    if(_t MATCHES "^(Render|Files|Prepared|Lifecycle|OwnTab)\\.")
      set_tests_properties(${_t} PROPERTIES RESOURCE_LOCK browser PROCESSORS 2)
    endif()
  endforeach()
  foreach(_busy Render.EightAtOnce Render.ErrorTexts Render.ADialogDoesNotHoldTheRender)
    list(FIND render_itest_TESTS ${_busy} _at)
    if(NOT _at EQUAL -1)
      set_tests_properties(${_busy} PROPERTIES PROCESSORS 4)
    endif()
  endforeach()
endif()
]=])
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_props})
endif()
