# flowkeeper_add_test(NAME SOURCES src... LIBS lib... [LABELS label...])
# Builds one GoogleTest executable and registers its cases with ctest.
# Labels: "concurrency" cases also run under ThreadSanitizer in CI, "gui" cases need Qt.
function(flowkeeper_add_test)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main project_warnings)
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${ARG_NAME}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 120
               ENVIRONMENT "FLOWKEEPER_BIN=${CMAKE_BINARY_DIR}/bin;FLOWKEEPER_SOURCE=${CMAKE_SOURCE_DIR}")
endfunction()
