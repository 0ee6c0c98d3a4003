// The library kx_scan compiled as one unit (KESTRIX_UNITY): the family's
// sources by their path in the tree. kx_unity_finish (cmake/Kestrix.cmake)
// checks this list against the folders' CMakeLists.txt.
#include "internal/analyzers/registry/registry.cpp"
#include "internal/artifactFactory/artifactFactory.cpp"
#include "internal/core/coreV1/coreV1.cpp"
// apart: internal/sbomclient/clientv1/clientv1.cpp (compiled without the precompiled headers)
#include "internal/sbomclient/clientv1/run.cpp"
#include "pkg/sbomclientFactory/sbomclientFactory.cpp"
