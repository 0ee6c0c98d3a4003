#pragma once
// The generator of new Lua plug-in projects.
#include <istream>
#include <string>
#include <vector>

#include "internal/common/error.h"
#include "internal/common/result.h"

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
// "extra-ecosystems" (a value outside its list is refused before any
// question), then asks for the name and the project directory on in.
Error PromptMissing(Options& opts, std::istream& in);
Error PromptMissing(Options& opts);

// Writes the plug-in project and prints the next steps.
Error Run(const Options& opts);

// Pieces, exposed for tests.
Error validateName(const std::string& name);
std::string toPascalCase(const std::string& name);
Result<std::string> prompt(std::istream& in, const std::string& label, const std::string& def);
struct ProjectFile {
  std::string path;
  std::string content;
  bool shared;  // one per project: written only where absent
};
std::vector<ProjectFile> projectFiles(const Options& opts);

std::string discoveryMinimalTemplate(const std::string& name);
std::string discoveryFullTemplate(const std::string& name);
std::string discoveryExampleTemplate(const std::string& name);
std::string collectionMinimalTemplate(const std::string& name);
std::string collectionFullTemplate(const std::string& name);
std::string collectionExampleTemplate(const std::string& name);
std::string testCleanTemplate(const std::string& name);
std::string testExampleTemplate(const std::string& name);
std::string readmeTemplate(const std::string& name, const std::string& project, const std::string& discoveryDir,
                           const std::string& collectionDir);

}  // namespace kestrix::cli::scaffold
