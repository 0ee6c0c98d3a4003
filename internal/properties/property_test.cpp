/*
 * Checks the full text of a prefixed name and the JSON form of a property with either, both or no
 * texts empty.
 */
#include "internal/properties/property.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kestrix::properties {
namespace {

TEST(PropertyTest, PrefixedName) {
  EXPECT_EQ(Prefixed("source_path"), "pelnor:quillan:sbom_generator:source_path");
}

TEST(PropertyTest, JSONLeavesOutEmptyTexts) {
  struct Case {
    Property p;
    std::string json;
  } cases[] = {
      {{"n", "v"}, R"({"name":"n","value":"v"})"},
      {{"n", ""}, R"({"name":"n"})"},
      {{"", "v"}, R"({"value":"v"})"},
      {{"", ""}, R"({})"},
  };
  for (const auto& c : cases) {
    nlohmann::ordered_json j = c.p;
    EXPECT_EQ(j.dump(), c.json);
    // Reading back must restore an empty text for a key that was left out.
    EXPECT_EQ(j.get<Property>(), c.p);
  }
}

}  // namespace
}  // namespace kestrix::properties
