# flowkeeper_add_test(NAME SOURCES src... LIBS lib... [LABELS label...] [TIMEOUT seconds, default 120])
# Builds one GoogleTest executable and registers its cases with ctest. The
# cases find the built programs through the variable FLOWKEEPER_BIN.
# Labels: "concurrency" cases also run under ThreadSanitizer in CI, "gui" cases
# need Qt, "e2e" cases run the programs together.
function(flowkeeper_add_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main project_warnings)
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(properties TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "FLOWKEEPER_BIN=${CMAKE_BINARY_DIR}/bin")
  if("concurrency" IN_LIST ARG_LABELS)
    # `ninja concurrency_tests` builds just what the ThreadSanitizer run needs.
    if(NOT TARGET concurrency_tests)
      add_custom_target(concurrency_tests)
    endif()
    add_dependencies(concurrency_tests ${ARG_NAME})
  endif()
  if(ARG_LABELS)
    # A list value must reach set_tests_properties as one argument.
    string(REPLACE ";" "\\;" labels "${ARG_LABELS}")
    list(APPEND properties LABELS "${labels}")
  endif()
  gtest_discover_tests(${ARG_NAME}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
