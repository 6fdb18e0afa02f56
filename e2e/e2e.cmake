# The shipped program has no remote control: no automation code in it, and
# the option that would ask for it refused.
add_test(NAME lumarel_has_no_automation
  COMMAND sh ${CMAKE_SOURCE_DIR}/e2e/no-automation.sh $<TARGET_FILE:lumarel>)
set_tests_properties(lumarel_has_no_automation PROPERTIES LABELS integration)

# The person's journeys through the real window, one display and one render
# browser at a time.
if(LUMAREL_AUTOMATION)
  # One test for each journey file, so each leaves its own result.
  file(GLOB _journeys CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/e2e/*.test.mjs)
  foreach(_file ${_journeys})
    get_filename_component(_name ${_file} NAME_WE)
    add_test(NAME e2e_${_name}
      COMMAND xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session --
              node --test --test-concurrency=1 ${_file})
    set_tests_properties(e2e_${_name} PROPERTIES
      LABELS "e2e;gui"
      RESOURCE_LOCK "display;browser"
      PROCESSORS 2
      TIMEOUT 900
      ENVIRONMENT "LUMAREL_BUILD=${CMAKE_BINARY_DIR};LUMAREL_AUTOMATION_PROGRAM=$<TARGET_FILE:lumarel-automation>;LUMAREL_FAKE_ACCOUNT=$<TARGET_FILE:lumarel-fake-account>")
  endforeach()
endif()
