# Every test's limit, in seconds, in one place. A limit only ends a test that has gone wrong (a wait that never
# ends, a program that hangs); a sound run never meets one, on two cores shared with another full run.
# Each limit is at least three times the worst time the test took in the sanitised build on two cores
# (taskset -c on two CPUs, as scripts/test runs it), and never under VL_TEST_LIMIT.
#
# A test's own TIMEOUT is the limit that applies (ctest --timeout reaches only tests that have none, so
# scripts/test passes none). Included at configure time and by cmake/GTestSuitesDiscovery.cmake when ctest lists
# a test program's suites.

# The limit of a test with no entry of its own: a suite of a test program (unless vl_add_gtest gave its program
# one), a plain test registered with add_test.
set(VL_TEST_LIMIT 300)

# Suites of test programs that need more: "program.Suite seconds".
set(VL_SUITE_LIMITS
)
