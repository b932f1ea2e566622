# tarvel_add_test(NAME SOURCES ... LIBS ... [GUI] [EVENT_LOOP] [SERIAL_PORTS])
# One GoogleTest executable; its cases are registered with CTest one by one.
# GUI tests get a main() that creates a QApplication on the offscreen platform;
# EVENT_LOOP tests one that creates a QCoreApplication (timers, no widgets).
# SERIAL_PORTS: the cases open pseudo-terminals through the serial port code,
# which takes a lock file per device name. A pseudo-terminal's number is free
# for the next one as soon as its far end closes, while the program that had
# it open may still hold that name's lock for a moment; so such cases never
# run at the same time as each other.
# Every test process runs through cmake/isolated-test, which gives it
# configuration, runtime and cache folders of its own under the build tree.
set(TARVEL_TEST_HOMES ${PROJECT_BINARY_DIR}/test-homes)
function(tarvel_add_test name)
  cmake_parse_arguments(T "GUI;EVENT_LOOP;SERIAL_PORTS" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tarvel_flags GTest::gtest)
  if(T_GUI)
    target_link_libraries(${name} PRIVATE tarvel_gui_test_main)
  elseif(T_EVENT_LOOP)
    target_link_libraries(${name} PRIVATE tarvel_core_test_main)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  # gtest_discover_tests runs the executable, for its list and for each case,
  # behind the target's emulator.
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
    ${PROJECT_SOURCE_DIR}/cmake/isolated-test ${TARVEL_TEST_HOMES})
  set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
  if(T_SERIAL_PORTS)
    list(APPEND props RESOURCE_LOCK serial_ports)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()
