# Warnings and sanitizers for every target of the project.
add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(VL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    add_compile_options(-O1)
  endif()
endif()

# vl_sanitizer_defaults(target): gives an executable the project's sanitizer defaults (leak suppressions for
# third-party libraries). Call it for every executable; vl_add_gtest does it for tests.
function(vl_sanitizer_defaults target)
  if(VL_SANITIZE OR VL_TSAN)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizer_defaults.cpp)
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
