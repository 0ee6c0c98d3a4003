#pragma once
// The API documents of a generated project, made from what the plug-in
// system really registers, so they cannot drift from it.
#include <string>
#include <vector>

namespace kestrix::cli::scaffold {

struct APIEntry {
  std::string name;       // field of kestrix (or of testing)
  std::string signature;  // parameters and results, e.g. "(path: string) -> string|nil, string?"
  std::string summary;
};

// Every documented function of kestrix, in the order they are described.
const std::vector<APIEntry>& KestrixFunctionDocs();
// Every documented function of testing.
const std::vector<APIEntry>& TestingFunctionDocs();

// docs/kestrix-plugin-api-reference.md
std::string APIReference();
// library/kestrix.lua: declarations for the Lua language server.
std::string TypeAnnotations();

}  // namespace kestrix::cli::scaffold
