#include "internal/license/textclassifier.h"

#include <gtest/gtest.h>
