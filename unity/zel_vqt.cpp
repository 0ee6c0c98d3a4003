// The library kx_zel_vqt compiled as one unit (KESTRIX_UNITY): the family's
// sources by their path in the tree. kx_unity_finish (cmake/Kestrix.cmake)
// checks this list against the folders' CMakeLists.txt.
#include "zel-sdk-v2/service/vqt/api_client.cpp"
#include "zel-sdk-v2/service/vqt/deserializers.cpp"
#include "zel-sdk-v2/service/vqt/endpoints.cpp"
#include "zel-sdk-v2/service/vqt/serializers.cpp"
#include "zel-sdk-v2/service/vqt/validators.cpp"
#include "zel-sdk-v2/service/vqt/types/types.cpp"
#include "zel-sdk-v2/service/vqt/types/errors.cpp"
