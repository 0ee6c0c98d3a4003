#include "internal/rpmdb/headerblob.h"
#include <gtest/gtest.h>
namespace kestrix::rpmdb { namespace { TEST(Header, Empty) { EXPECT_FALSE(headerImport("").ok()); } } }
