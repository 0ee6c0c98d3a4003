# Read by ctest (cmake/TestDiscovery.cmake). scripts/test.sh runs more tests
# at once than there are processors, since many tests mostly wait (on the
# programs they start, on servers, on deadlines); a test that keeps several
# processors busy for long counts as that many of ctest's slots, so that two
# such tests do not crowd one machine together. "regex|slots", matched
# against the full test name; measured user+system CPU over wall time.
set(KX_TEST_PROCESSORS
)
