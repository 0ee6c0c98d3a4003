// The library kx_binarycollectors compiled as one unit (KESTRIX_UNITY): the family's
// sources by their path in the tree. kx_unity_finish (cmake/Kestrix.cmake)
// checks this list against the folders' CMakeLists.txt.
#include "internal/analyzers/packageCollectors/binaries/exefile.cpp"
#include "internal/analyzers/packageCollectors/binaries/goBinaryCollector/goBinaryCollector.cpp"
#include "internal/analyzers/packageCollectors/binaries/rustBinaryCollector/rustBinaryCollector.cpp"
