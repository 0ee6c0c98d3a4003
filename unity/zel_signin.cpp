// The library kx_zel_signin compiled as one unit (KESTRIX_UNITY): the family's
// sources by their path in the tree. kx_unity_finish (cmake/Kestrix.cmake)
// checks this list against the folders' CMakeLists.txt.
#include "zel-sdk-v2/service/signin/api_client.cpp"
#include "zel-sdk-v2/service/signin/internal/endpoints/endpoints.cpp"
#include "zel-sdk-v2/service/signin/types/types.cpp"
