#pragma once
// The fixed documents of a generated project.
#include <string>

namespace kestrix::cli::scaffold {

std::string DeveloperGuide();
std::string TestingGuide();
std::string AgentsGuide();

}  // namespace kestrix::cli::scaffold
