// The library kx_zel_feature compiled as one unit (KESTRIX_UNITY): the family's
// sources by their path in the tree. kx_unity_finish (cmake/Kestrix.cmake)
// checks this list against the folders' CMakeLists.txt.
#include "zel-sdk-v2/feature/krv/imds/imds.cpp"
#include "zel-sdk-v2/feature/krv/imds/token_provider.cpp"
#include "zel-sdk-v2/feature/krv/imds/internal/config/config.cpp"
