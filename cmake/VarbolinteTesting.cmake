find_package(GTest REQUIRED)
include(GoogleTest)

# The main of test programs that need a QApplication.
add_library(vl_gtest_qt_main STATIC ${CMAKE_CURRENT_LIST_DIR}/../tests/support/QtGTestMain.cpp)
target_link_libraries(vl_gtest_qt_main PUBLIC GTest::gtest Qt5::Widgets)

# Linked into every test program: a private XDG_RUNTIME_DIR when none is set, so Qt prints no warning.
set(VL_TEST_ENVIRONMENT_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../tests/support/TestEnvironment.cpp)

# vl_add_gtest(NAME name SOURCES a.cpp b.cpp LIBS lib1 lib2 [QT_APP | OWN_MAIN] [ENV VAR=value ...])
# One GoogleTest executable, its cases registered with CTest when ctest runs (not at build time).
# QT_APP: main() creates a QApplication first (offscreen unless QT_QPA_PLATFORM says otherwise).
# OWN_MAIN: the sources bring main().
function(vl_add_gtest)
  cmake_parse_arguments(T "OWN_MAIN;QT_APP" "NAME" "SOURCES;LIBS;ENV" ${ARGN})
  if(T_QT_APP)
    set(T_OWN_MAIN ON)
    list(APPEND T_LIBS vl_gtest_qt_main)
  endif()
  add_executable(${T_NAME} ${T_SOURCES} ${VL_TEST_ENVIRONMENT_SOURCE})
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
    TEST_PREFIX "${T_NAME}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENV}" TIMEOUT 300)
endfunction()
