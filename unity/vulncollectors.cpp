// The library kx_vulncollectors compiled as one unit (KESTRIX_UNITY): the family's
// sources by their path in the tree. kx_unity_finish (cmake/Kestrix.cmake)
// checks this list against the folders' CMakeLists.txt.
#include "internal/analyzers/vulnCollectors/vulnCollectors.cpp"
#include "internal/analyzers/vulnCollectors/certificates/certificates.cpp"
#include "internal/analyzers/vulnCollectors/certificates/decoders.cpp"
#include "internal/analyzers/vulnCollectors/dockerfilechecks/dockerfilechecks.cpp"
#include "internal/analyzers/vulnCollectors/dockerfilechecks/rules.cpp"
#include "internal/analyzers/vulnCollectors/dockerfileparser/dockerfileparser.cpp"
