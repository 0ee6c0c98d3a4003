// The library kx_zel_credentials compiled as one unit (KESTRIX_UNITY): the family's
// sources by their path in the tree. kx_unity_finish (cmake/Kestrix.cmake)
// checks this list against the folders' CMakeLists.txt.
#include "zel-sdk-v2/credentials/static_provider.cpp"
#include "zel-sdk-v2/credentials/endpointcreds/provider.cpp"
#include "zel-sdk-v2/credentials/endpointcreds/internal/client/client.cpp"
#include "zel-sdk-v2/credentials/krvrolecreds/provider.cpp"
#include "zel-sdk-v2/credentials/logincreds/dpop.cpp"
#include "zel-sdk-v2/credentials/logincreds/provider.cpp"
#include "zel-sdk-v2/credentials/processcreds/provider.cpp"
#include "zel-sdk-v2/credentials/ssocreds/cached_token.cpp"
#include "zel-sdk-v2/credentials/ssocreds/provider.cpp"
#include "zel-sdk-v2/credentials/ssocreds/token_provider.cpp"
#include "zel-sdk-v2/credentials/vqtcreds/assume_role_provider.cpp"
#include "zel-sdk-v2/credentials/vqtcreds/web_identity_provider.cpp"
