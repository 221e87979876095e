# Run by ctest through a test program's include file (vl_add_gtest): one ctest test per suite of the program,
# "<program>.<Suite>", running the suite's cases in one process. A process per case spent most of the suite's
# time starting sanitised programs; the suites keep the cases of different fixtures apart.
#
# Set by the include file: vl_program, vl_prefix, vl_workdir, vl_properties (the properties' text), vl_timeout
# (the program's own limit, 0 for none), vl_limits_file (the table of limits) and vl_suites_file (the cache of the
# generated tests, rebuilt when the program, the include file or the table is newer).

include("${vl_limits_file}")
# vl_suite_limit(NAME OUT): a suite's limit: its entry in the table, else its program's own, else the default.
function(vl_suite_limit name out)
  foreach(entry IN LISTS VL_SUITE_LIMITS)
    if(entry MATCHES "^([^ ]+) +([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL name)
      set(${out} ${CMAKE_MATCH_2} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  if(vl_timeout GREATER 0)
    set(${out} ${vl_timeout} PARENT_SCOPE)
  else()
    set(${out} ${VL_TEST_LIMIT} PARENT_SCOPE)
  endif()
endfunction()

if(NOT EXISTS "${vl_program}")
  add_test("${vl_prefix}_NOT_BUILT" "${vl_prefix}_NOT_BUILT")
  set_tests_properties("${vl_prefix}_NOT_BUILT" PROPERTIES TIMEOUT 60)
  return()
endif()

if(NOT EXISTS "${vl_suites_file}" OR NOT "${vl_suites_file}" IS_NEWER_THAN "${vl_program}"
   OR NOT "${vl_suites_file}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}"
   OR NOT "${vl_suites_file}" IS_NEWER_THAN "${CMAKE_PARENT_LIST_FILE}"
   OR NOT "${vl_suites_file}" IS_NEWER_THAN "${vl_limits_file}")
  execute_process(COMMAND "${vl_program}" --gtest_list_tests
                  WORKING_DIRECTORY "${vl_workdir}"
                  TIMEOUT 300
                  RESULT_VARIABLE listed
                  OUTPUT_VARIABLE listing
                  ERROR_QUIET)
  set(script "")
  if(NOT listed EQUAL 0)
    # A program that cannot list its cases fails as a test of its own, with its output.
    vl_suite_limit("${vl_prefix}.listing" limit)
    string(APPEND script "add_test([==[${vl_prefix}.listing]==] [==[${vl_program}]==] --gtest_list_tests)\n"
                         "set_tests_properties([==[${vl_prefix}.listing]==] PROPERTIES ${vl_properties} "
                         "TIMEOUT ${limit})\n")
  else()
    # Suite lines are the unindented ones: a name, a dot, perhaps a comment ("Typed/0.  # TypeParam = int").
    # Anything else a program prints on its standard output while starting is not a suite.
    string(REGEX MATCHALL "(^|\n)[A-Za-z_][A-Za-z0-9_/]*\\.( [^\n]*)?" lines "${listing}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^\n?([A-Za-z0-9_/]+)\\..*$" "\\1" suite "${line}")
      if(suite MATCHES "^DISABLED_")
        continue()
      endif()
      set(name "${vl_prefix}.${suite}")
      vl_suite_limit("${name}" limit)
      string(APPEND script
             "add_test([==[${name}]==] [==[${vl_program}]==] [==[--gtest_filter=${suite}.*]==])\n"
             "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${vl_workdir}]==] "
             "${vl_properties} TIMEOUT ${limit})\n")
    endforeach()
  endif()
  # Two ctest runs may start at once: each writes its own file and the rename is atomic.
  string(RANDOM LENGTH 8 token)
  file(WRITE "${vl_suites_file}.${token}" "${script}")
  file(RENAME "${vl_suites_file}.${token}" "${vl_suites_file}")
endif()
include("${vl_suites_file}")
