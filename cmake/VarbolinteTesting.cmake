find_package(GTest REQUIRED)
include(GoogleTest)

# vl_add_gtest(NAME name SOURCES a.cpp b.cpp LIBS lib1 lib2 [OWN_MAIN] [ENV VAR=value ...])
# One GoogleTest executable, its cases registered with CTest when ctest runs (not at build time).
# OWN_MAIN: the sources bring main() (for instance to create a QApplication first).
function(vl_add_gtest)
  cmake_parse_arguments(T "OWN_MAIN" "NAME" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE GTest::gtest ${T_LIBS})
  vl_sanitizer_defaults(${T_NAME})
  if(NOT T_OWN_MAIN)
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${T_NAME} PRIVATE
    VL_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    VL_PROGRAM_DIR="${CMAKE_BINARY_DIR}/bin")
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENV}" TIMEOUT 300)
endfunction()
