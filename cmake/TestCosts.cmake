# Read by ctest (cmake/TestDiscovery.cmake): triples of a regex, a test
# property and its value, set on every test whose full name matches.
#
# scripts/test.sh runs twice as many tests at once as there are processors:
# many tests mostly wait (on the programs they start, on servers, on
# deadlines). A test that keeps a processor busy for long (user+system CPU
# about its wall time, measured alone) takes two of those slots, so that
# the busy ones stay about one per processor; so do tests whose outcome
# depends on getting their CPU before a short time limit.
#
# COST puts the slow tests first in a fresh clone, which has no timings of
# earlier runs (build/Testing/Temporary/CTestCostData.txt) to go by: the run
# then does not end on one of them alone.
set(KX_TEST_COSTS
  "CDXEncoderTest\\.(WorkerThreadsWriteTheSerialDocument|FailingFindingEndsTheDocumentInItsTurn)$" PROCESSORS 2
  "LanguageCollectorFrame\\.LongListsBuiltOnWorkersAsOnOneThread$" PROCESSORS 2
  "PluginRun\\.(EndlessPluginsEndAtTheirBudgets|PluginsCannotEscapeTheirBudgets)$" PROCESSORS 2
  "RegistryRun\\.RegistryRefusalsGiveTheirTypes$" PROCESSORS 2
  "EndToEnd\\.AnOutputFileIsReplacedOnlyByAWholeDocument$" PROCESSORS 2
  "\\.PluginBudget\\." PROCESSORS 2
  "\\.(ExecutablesRun|RegistryRun|ImageRun|EndToEnd|PluginRun|ArchiveRun|RPMVolumeRun)\\." COST 20
  "\\.(CDXEncoderTest\\.(WorkerThreads|FailingFinding)|LanguageCollectorFrame\\.LongLists|JarScan\\.DebianJars)" COST 30
  "\\.(RPMCollector\\.|ArchiveTest\\.ACompressionBomb)" COST 10)
