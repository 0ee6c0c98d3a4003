#pragma once
// The calls the probe makes; one function per probe command.
#include <map>
#include <string>

namespace zel::testkit {

// Runs one probe command against url; prints the outcome; returns the exit status.
int RunProbe(const std::string& cmd, const std::string& url, std::map<std::string, std::string>& opt);

}  // namespace zel::testkit
