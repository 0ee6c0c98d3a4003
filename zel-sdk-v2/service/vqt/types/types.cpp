#include "zel-sdk-v2/service/vqt/types/types.h"
