#include "internal/artifacts/container/registry.h"

#include <gtest/gtest.h>

namespace kestrix::artifacts::container {
namespace {
}  // namespace
}  // namespace kestrix::artifacts::container
