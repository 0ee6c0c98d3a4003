// The library kx_zel_sso compiled as one unit (KESTRIX_UNITY): the family's
// sources by their path in the tree. kx_unity_finish (cmake/Kestrix.cmake)
// checks this list against the folders' CMakeLists.txt.
#include "zel-sdk-v2/service/sso/api_client.cpp"
#include "zel-sdk-v2/service/sso/internal/endpoints/endpoints.cpp"
#include "zel-sdk-v2/service/sso/types/types.cpp"
