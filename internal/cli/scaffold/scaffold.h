#pragma once
// The generator of new Lua plug-in projects.
#include <string>
#include <vector>

#include "internal/common/error.h"

namespace kestrix::cli::scaffold {

struct Options {
  std::string Name;
  std::string Platform;
  std::string Category;
  std::string Path;
  bool WithOverrides = false;
  bool WithExample = false;
  bool Verbose = false;
};

// The accepted values of Options::Platform and Options::Category.
const std::vector<std::string>& ValidPlatforms();
const std::vector<std::string>& ValidCategories();

// Fills what is missing: platform "cross-platform", category
// "extra-ecosystems", and the name and project directory (asked on the
// terminal when there is one, else their defaults). Refuses a platform or
// category outside its list.
Error PromptMissing(Options& opts);

// Writes the plug-in project.
Error Run(const Options& opts);

}  // namespace kestrix::cli::scaffold
