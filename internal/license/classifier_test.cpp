#include "internal/license/classifier.h"

#include <gtest/gtest.h>
