#pragma once
// Probe commands for the identity-service clients: one call each against
// a base URL, printing the outcome without any token or key.
#include <map>
#include <string>

namespace zel::testkit {

// The exit status, or -1 when cmd is not one of these commands.
int RunIdentityProbe(const std::string& cmd, const std::string& url, std::map<std::string, std::string>& opt);

}  // namespace zel::testkit
