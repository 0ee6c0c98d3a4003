// The library kx_zel_quillanscan compiled as one unit (KESTRIX_UNITY): the family's
// sources by their path in the tree. kx_unity_finish (cmake/Kestrix.cmake)
// checks this list against the folders' CMakeLists.txt.
#include "zel-sdk-v2/service/quillanscan/api_client.cpp"
#include "zel-sdk-v2/service/quillanscan/serializers.cpp"
#include "zel-sdk-v2/service/quillanscan/internal/document/document.cpp"
#include "zel-sdk-v2/service/quillanscan/types/types.cpp"
