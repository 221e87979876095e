# Every test's limit, in seconds, in one place. A limit only ends a test that has gone wrong (a wait that never
# ends, a program that hangs); a sound run never meets one, on two cores shared with another full run.
#
# The rule: each limit is at least three times the worst time the test was seen to take in the sanitised build
# on two cores (taskset -c on two CPUs, ctest -j 2 as scripts/test runs the stage, beside other builds and test
# runs on the machine); those set here are never under VL_TEST_LIMIT. Measured so (one machine, one run; the
# slowest suites):
# dkprinter_cups_tests.VirtualPrinterOnCups 211 s (and 7 min beside another full run),
# storehouse_sync_tests.SyncStoreLimitTest 83 s (the waits of its slow disk, the same beside two busy loops), the
# install-script tests 385 s and 271 s (their limit is set where they are registered; measured under a quota of two
# CPUs beside other work), storehouse_sync_tests.SyncEngineTest 48 s,
# vlcont_transfer_tests.TransferProcesses 34 s, watchdog_program_tests.WatchProgramTest 31 s,
# roomchat_server_test.RoomServer 28 s; every other test under 22 s, and the whole stage 11 min. The end-to-end
# roads and the start-up and demo tests carry limits of their own where they are registered, above the sum of
# their own waits (900 s to 3300 s); measured the same way (ctest -j 2) the slowest took 159 s (e2e_main_road) and
# 120 s (e2e_roads.StoreHouseKeepsAFolderAcrossRestarts), the stage 8 min.
#
# A test's own TIMEOUT is the limit that applies (ctest --timeout reaches only tests that have none, so
# scripts/test passes none); test_limits.EveryTestHasItsOwn fails naming a test without one. Included at configure
# time and by cmake/GTestSuitesDiscovery.cmake when ctest lists a test program's suites.

# The limit of a test with no entry of its own: a suite of a test program (unless vl_add_gtest gave its program
# one), a plain test registered with add_test.
set(VL_TEST_LIMIT 300)

# Suites of test programs that need more: "program.Suite seconds".
set(VL_SUITE_LIMITS
  # Its own print service, 28 cases of real print jobs: 211 s, 7 min beside another full run.
  "dkprinter_cups_tests.VirtualPrinterOnCups 1500"
)
