#include "zel-sdk-v2/service/sso/types/types.h"
