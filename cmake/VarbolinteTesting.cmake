find_package(GTest REQUIRED)
include(GoogleTest)
include(${CMAKE_CURRENT_LIST_DIR}/VarbolinteTestLimits.cmake)

# The main of test programs that need a QApplication.
add_library(vl_gtest_qt_main STATIC ${CMAKE_CURRENT_LIST_DIR}/../tests/support/QtGTestMain.cpp)
target_link_libraries(vl_gtest_qt_main PUBLIC GTest::gtest Qt5::Widgets)
# The same main ending as the program ends (app/core/main.cpp), whatever its cases did: the leak check, then out
# without the finalizers, which would tear Qt down under work its own threads still do (a sound still loading).
add_library(vl_gtest_qt_main_ends_as_program STATIC ${CMAKE_CURRENT_LIST_DIR}/../tests/support/QtGTestMain.cpp)
target_link_libraries(vl_gtest_qt_main_ends_as_program PUBLIC GTest::gtest Qt5::Widgets)
target_compile_definitions(vl_gtest_qt_main_ends_as_program PRIVATE VL_TEST_ENDS_AS_THE_PROGRAM)

# Linked into every test program: a private XDG_RUNTIME_DIR when none is set, so Qt prints no warning.
# Compiled once for all of them.
add_library(vl_test_environment OBJECT ${CMAKE_CURRENT_LIST_DIR}/../tests/support/TestEnvironment.cpp)
target_link_libraries(vl_test_environment PRIVATE GTest::gtest)
set(VL_TEST_ENVIRONMENT_SOURCE $<TARGET_OBJECTS:vl_test_environment>)

# Compiling the test programs is most of the build. Four things make it cheaper:
# - Their sources compile in unity batches, as every target's do unless VL_UNITY is off.
# - In a sanitizer build the test programs' own sources compile without optimisation (the code under test
#   keeps -O1, and the sanitizers see every access of the test code).
# - They compile with AddressSanitizer only: the undefined-behaviour checks cost a test source a third of its
#   compile time and are for the code under test, whose libraries and programs keep them.
# - They share precompiled headers (GoogleTest, the standard library, Qt). A precompiled header only serves
#   a compilation with the same code-generation flags; linking Qt adds -fPIC, so there are three hosts: no Qt,
#   Qt Core, Qt Widgets. Each test program reuses the host of its class; the class is known once every target
#   exists, at the end of configuring (vl_add_gtest only records the program).
option(VL_TEST_PCH "Test programs use the shared precompiled headers" ON)
set(VL_TEST_PCH_PLAIN
  <gtest/gtest.h> <algorithm> <atomic> <chrono> <condition_variable> <cstdio> <cstdlib> <cstring> <fstream>
  <functional> <map> <memory> <mutex> <sstream> <string> <thread> <vector>)
set(VL_TEST_PCH_CORE ${VL_TEST_PCH_PLAIN}
  <QByteArray> <QCoreApplication> <QDir> <QFile> <QFileInfo> <QObject> <QString> <QStringList> <QTemporaryDir>)
set(VL_TEST_PCH_WIDGETS ${VL_TEST_PCH_CORE}
  <QApplication> <QImage> <QLabel> <QLineEdit> <QPixmap> <QPushButton> <QWidget>)

# vl_test_code_options(target): the compile options of a test program's own sources. (CMake compiles the
# users of a precompiled header with -Winvalid-pch: a header that does not fit says so in the build log.)
# A sanitizer test program also links as a fixed-address executable: every test case starts one, and a
# position-independent one spends a tenth of a second relocating its 800,000 addresses first.
function(vl_test_code_options target)
  # GCC flags a fixture in an anonymous namespace as soon as its source is included in a unity batch instead of
  # being the main file; the warning is meant for headers, and a test program's sources are not that.
  if(VL_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  if(VL_SANITIZE)
    target_compile_options(${target} PRIVATE -O0 -fno-sanitize=undefined)
    target_link_options(${target} PRIVATE -no-pie)
  endif()
endfunction()

# 0: no Qt, 1: Qt Core, 2: Qt Widgets, in the compile usage of target: what it links and what those libraries
# pass on to their users (a library's private or link-only dependencies change no user's compile flags).
function(_vl_qt_class target out)
  set(class 0)
  set(seen "")
  get_target_property(queue ${target} LINK_LIBRARIES)
  if(NOT queue)
    set(queue "")
  endif()
  while(queue)
    list(POP_FRONT queue item)
    if(item IN_LIST seen OR item MATCHES "^::@" OR item MATCHES "[$<>]")
      continue()
    endif()
    list(APPEND seen ${item})
    if(item STREQUAL "Qt5::Widgets")
      set(class 2)
    elseif(item STREQUAL "Qt5::Core" AND class LESS 1)
      set(class 1)
    endif()
    if(NOT TARGET ${item})
      continue()
    endif()
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      list(APPEND queue ${aliased})
      continue()
    endif()
    get_target_property(interface ${item} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND queue ${interface})
    endif()
  endwhile()
  set(${out} ${class} PARENT_SCOPE)
endfunction()

# Runs once, after the whole tree is configured.
function(_vl_assign_test_pch)
  get_property(programs GLOBAL PROPERTY VL_TEST_PROGRAMS)
  if(NOT VL_TEST_PCH OR NOT programs)
    return()
  endif()
  set(host_0 vl_test_pch_plain)
  set(host_1 vl_test_pch_core)
  set(host_2 vl_test_pch_widgets)
  set(headers_0 ${VL_TEST_PCH_PLAIN})
  set(headers_1 ${VL_TEST_PCH_CORE})
  set(headers_2 ${VL_TEST_PCH_WIDGETS})
  set(libs_0 GTest::gtest)
  set(libs_1 GTest::gtest Qt5::Core)
  set(libs_2 GTest::gtest Qt5::Widgets)
  foreach(program IN LISTS programs)
    _vl_qt_class(${program} class)
    set(host ${host_${class}})
    if(NOT TARGET ${host})
      # A host is a program of the same kind that is never run: its only source is its header.
      file(WRITE ${CMAKE_BINARY_DIR}/${host}.cpp "int main() { return 0; }\n")
      add_executable(${host} EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/${host}.cpp)
      set_target_properties(${host} PROPERTIES AUTOMOC OFF)
      target_link_libraries(${host} PRIVATE ${libs_${class}})
      vl_test_code_options(${host})
      target_precompile_headers(${host} PRIVATE ${headers_${class}})
    endif()
    target_precompile_headers(${program} REUSE_FROM ${host})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _vl_assign_test_pch)

# vl_add_gtest(NAME name SOURCES a.cpp b.cpp LIBS lib1 lib2 [QT_APP [ENDS_AS_PROGRAM] | OWN_MAIN] [ENV VAR=value ...]
#              [TIMEOUT s])
# One GoogleTest executable, its cases registered with CTest when ctest runs (not at build time).
# QT_APP: main() creates a QApplication first (offscreen unless QT_QPA_PLATFORM says otherwise).
# ENDS_AS_PROGRAM: with QT_APP, the program ends as Varbolinte does: a leak check, then std::_Exit with the
# cases' status, no finalizers.
# OWN_MAIN: the sources bring main().
# TIMEOUT: each suite's limit in seconds, above the sum of its cases' own bounds; without it the suite's entry in
# cmake/VarbolinteTestLimits.cmake, else the limit every test has there.
function(vl_add_gtest)
  cmake_parse_arguments(T "OWN_MAIN;QT_APP;ENDS_AS_PROGRAM" "NAME;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 0)
  endif()
  if(T_ENDS_AS_PROGRAM AND NOT T_QT_APP)
    message(FATAL_ERROR "vl_add_gtest(${T_NAME}): ENDS_AS_PROGRAM goes with QT_APP")
  endif()
  if(T_ENDS_AS_PROGRAM)
    set(T_OWN_MAIN ON)
    list(APPEND T_LIBS vl_gtest_qt_main_ends_as_program)
  elseif(T_QT_APP)
    set(T_OWN_MAIN ON)
    list(APPEND T_LIBS vl_gtest_qt_main)
  endif()
  add_executable(${T_NAME} ${T_SOURCES} ${VL_TEST_ENVIRONMENT_SOURCE})
  # Moc's collected output is nearly always empty in a test program; loading the precompiled header into it cost
  # more than all it would compile.
  set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_autogen/mocs_compilation.cpp"
                              PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE GTest::gtest ${T_LIBS})
  vl_sanitizer_defaults(${T_NAME})
  vl_test_code_options(${T_NAME})
  set_property(GLOBAL APPEND PROPERTY VL_TEST_PROGRAMS ${T_NAME})
  if(NOT T_OWN_MAIN)
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${T_NAME} PRIVATE
    VL_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    VL_PROGRAM_DIR="${CMAKE_BINARY_DIR}/bin")
  # One ctest test per suite, listed when ctest starts (cmake/GTestSuitesDiscovery.cmake).
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}")
  string(JOIN ";" environment "QT_QPA_PLATFORM=offscreen" ${T_ENV})
  file(GENERATE OUTPUT "${base}_suites_include.cmake" CONTENT
"set(vl_program [==[$<TARGET_FILE:${T_NAME}>]==])
set(vl_prefix [==[${T_NAME}]==])
set(vl_workdir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(vl_properties [==[ENVIRONMENT [=[${environment}]=] SKIP_RETURN_CODE 77]==])
set(vl_timeout ${T_TIMEOUT})
set(vl_limits_file [==[${PROJECT_SOURCE_DIR}/cmake/VarbolinteTestLimits.cmake]==])
set(vl_suites_file [==[${base}_suites.cmake]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/GTestSuitesDiscovery.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_suites_include.cmake")
endfunction()
