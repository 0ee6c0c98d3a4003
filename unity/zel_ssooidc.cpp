// The library kx_zel_ssooidc compiled as one unit (KESTRIX_UNITY): the family's
// sources by their path in the tree. kx_unity_finish (cmake/Kestrix.cmake)
// checks this list against the folders' CMakeLists.txt.
#include "zel-sdk-v2/service/ssooidc/api_client.cpp"
#include "zel-sdk-v2/service/ssooidc/internal/endpoints/endpoints.cpp"
#include "zel-sdk-v2/service/ssooidc/types/types.cpp"
