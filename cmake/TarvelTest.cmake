# tarvel_add_test(NAME SOURCES ... LIBS ... [GUI])
# One GoogleTest executable; its cases are registered with CTest one by one.
# GUI tests get a main() that creates a QApplication on the offscreen platform.
function(tarvel_add_test name)
  cmake_parse_arguments(T "GUI" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tarvel_flags GTest::gtest)
  if(T_GUI)
    target_link_libraries(${name} PRIVATE tarvel_gui_test_main)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
endfunction()
