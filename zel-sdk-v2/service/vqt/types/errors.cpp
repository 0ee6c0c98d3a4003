#include "zel-sdk-v2/service/vqt/types/errors.h"
