# Warnings and sanitizers for every target of the project.
add_compile_options(-Wall -Wextra -Wno-unused-parameter)

# VL_WERROR (scripts/test): warnings are errors, with g++ 12 only, the compiler Debian 12 ships and the one the
# build is kept free of warnings on. Another compiler (a newer g++, clang) may warn of what this one does not:
# there they stay warnings, and a build of one's own never stops on one.
option(VL_WERROR "Compiler warnings are errors (with g++ 12 only)" OFF)
if(VL_WERROR)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options(-Werror)
  else()
    message(STATUS
      "VL_WERROR: ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} is not g++ 12; warnings stay warnings")
  endif()
endif()

if(VL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    add_compile_options(-O1)
  endif()
endif()

# vl_sanitizer_defaults(target): gives an executable the project's sanitizer defaults (leak suppressions for
# third-party libraries). Call it for every executable; vl_add_gtest does it for tests. The source is compiled
# once, the first time it is asked for.
function(vl_sanitizer_defaults target)
  if(VL_SANITIZE OR VL_TSAN)
    if(NOT TARGET vl_sanitizer_defaults)
      add_library(vl_sanitizer_defaults OBJECT ${PROJECT_SOURCE_DIR}/cmake/sanitizer_defaults.cpp)
    endif()
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:vl_sanitizer_defaults>)
  endif()
endfunction()

# ThreadSanitizer, for the tests of code that runs on many threads (scripts/test builds only those).
option(VL_TSAN "Build with ThreadSanitizer" OFF)
if(VL_TSAN)
  if(VL_SANITIZE)
    message(FATAL_ERROR "VL_TSAN and VL_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# libFuzzer (scripts/fuzz): every target carries the fuzzer's coverage, so that the fuzz targets in fuzz/ see
# inside the libraries they call. Without it the fuzz targets are corpus tests.
option(VL_FUZZ "Build the fuzz targets as libFuzzer programs (clang only)" OFF)
if(VL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VL_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# The linker: mold where it is installed (scripts/install-deps installs it), else the compiler's default.
# Linking the sanitizer builds' many test programs with ld.bfd costs nearly as much as compiling them.
# -DVL_LINKER=default keeps the compiler's choice; -DVL_LINKER=lld or gold picks another.
set(VL_LINKER "mold" CACHE STRING "Linker for -fuse-ld (mold, lld, gold or default); falls back when unusable")
if(NOT VL_LINKER STREQUAL "default")
  include(CheckLinkerFlag)
  string(MAKE_C_IDENTIFIER "VL_HAVE_LD_${VL_LINKER}" have_linker)
  check_linker_flag(CXX "-fuse-ld=${VL_LINKER}" ${have_linker})
  if(${have_linker})
    add_link_options(-fuse-ld=${VL_LINKER})
  else()
    message(STATUS "Linker ${VL_LINKER} not usable here: linking with the compiler's default")
  endif()
endif()

# vl_widgets_pch(target): a precompiled header of the standard library and the Qt headers that nearly every
# source of a widget library includes, parsed once instead of once per source (also for the moc output).
option(VL_LIBRARY_PCH "The program library compiles with a precompiled header" ON)
function(vl_widgets_pch target)
  if(VL_LIBRARY_PCH AND TARGET ${target})
    target_precompile_headers(${target} PRIVATE
      <algorithm> <atomic> <chrono> <cstdio> <cstring> <functional> <list> <map> <memory> <mutex> <string>
      <thread> <vector>
      <QApplication> <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QGridLayout> <QHBoxLayout> <QIcon>
      <QLabel> <QLineEdit> <QMouseEvent> <QObject> <QPainter> <QPixmap> <QPushButton> <QString> <QStringList>
      <QTimer> <QUrl> <QVBoxLayout> <QWidget>)
  endif()
endfunction()
