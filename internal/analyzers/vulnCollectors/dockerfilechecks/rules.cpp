/*
 * Builds the tables of regular expressions that find risky Dockerfile instructions: flags and
 * settings that turn off verification, embedded credentials and the removal of package databases.
 * A table function hands a pattern template and its raw rules to CompileRegexExpressionMap, which
 * stores a compiled RE2 in every rule. The tables are function-local statics, so they are built at
 * the first call and later calls return the same vector. A pattern that does not compile ends the
 * process at that first call.
 */
#include <cstdio>
#include <cstdlib>

#include "internal/analyzers/vulnCollectors/dockerfilechecks/dockerfilechecks.h"
#include "internal/common/format.h"

namespace kestrix::analyzers::vulnCollectors::dockerfilechecks {

std::vector<Rule> CompileRegexExpressionMap(std::string_view format, std::vector<Rule> rules) {
  for (auto& r : rules) {
    // The template must take the key first and the pattern second. Quiet stops RE2 from logging a
    // bad pattern itself; the message below names the rule instead.
    auto re = std::make_shared<const RE2>(Sprintf(format, r.Key, r.Pattern), RE2::Quiet);
    if (!re->ok()) {
      std::fprintf(stderr, "invalid Dockerfile rule %s: %s\n", r.EnrichmentID.c_str(), re->error().c_str());
      std::abort();
    }
    r.Regex = std::move(re);
  }
  return rules;
}

const std::vector<Rule>& WeakArgsRules() {
  // [^\&]* cannot cross an ampersand, which ties the flag to its own command: "apt-get install -y
  // --force-yes curl" matches, "npm ci && x --strict-ssl=false" does not.
  static const auto rules = CompileRegexExpressionMap(R"((?i)(%s)[^\&]*\s+(%s))", {
      {"npm", "--strict-ssl=false", "QL-DOCKER-005-001"},
      {"apk", "(--allow-untrusted)|(--no-check-certificate)", "QL-DOCKER-005-002"},
      {"apt-get", "(--force-yes)|(--allow-unauthenticated)", "QL-DOCKER-005-003"},
      {"pip", "--trusted-host", "QL-DOCKER-005-004"},
      {"rpm", "(--nodigest)|(--nosignature)|(--noverify)|(--nofiledigest)", "QL-DOCKER-005-005"},
      {"yum-config-manager", "--setopt=sslverify (0|false|no)", "QL-DOCKER-005-006"},
      {"yum", "--nogpgcheck", "QL-DOCKER-005-007"},
      {"curl", "((--insecure)|(-k))", "QL-DOCKER-005-008"},
      {"wget", "--no-check-certificate", "QL-DOCKER-005-009"},
      {"dnf", "--nogpgcheck", "QL-DOCKER-005-010"},
  });
  return rules;
}

const std::vector<Rule>& WeakEnvsRules() {
  // Accepts both ENV forms, "NAME=value" and "NAME value", with optional quotes. A value pattern
  // of .+ asks just for a non-empty value.
  static const auto rules = CompileRegexExpressionMap(R"((?i)(%s)(=|\s+)(['"]?%s['"]?))", {
      {"NPM_CONFIG_STRICT_SSL", "false", "QL-DOCKER-006-001"},
      {"GIT_SSL_NO_VERIFY", ".+", "QL-DOCKER-006-002"},
      {"PIP_TRUSTED_HOST", ".+", "QL-DOCKER-006-003"},
      {"NODE_TLS_REJECT_UNAUTHORIZED", "0", "QL-DOCKER-006-004"},
  });
  return rules;
}

const std::vector<Rule>& SecretsRules() {
  // %.s consumes the key but prints none of it, so the pattern stands alone and the key is a mere
  // label.
  static const auto rules = CompileRegexExpressionMap("%.s(?i)(%s)", {
      {"ZEL_ACCESS_KEY_ID", "AKIA[A-Z0-9]{16}", "QL-DOCKER-007-001"},
      {"ZEL_SECRET_ACCESS_KEY", R"(\bZEL[A-Z0-9_]*\s*=?\s*[A-Z0-9/+=]{40}(?:\s|$))", "QL-DOCKER-007-005"},
      {"DOCKERHUB_PAT", "dckr_pat_[A-Z0-9-]{27}", "QL-DOCKER-007-002"},
      {"GITHUB_PAT", "(?:ghp|gho|ghu|ghs|ghr)_[A-Z0-9_]{36}", "QL-DOCKER-007-003"},
      {"GITLAB_PAT", "glpat-[A-Z0-9_-]{20}", "QL-DOCKER-007-004"},
  });
  return rules;
}

// Each pattern catches the removal of the database itself, of everything in
// its directory and of the directory as a whole. The apk database proper
// lives in /lib/apk/db; its cache directory is kept too.
const std::vector<Rule>& TamperingRules() {
  // A path below the directory that is not listed stays unmatched: "rm -rf /var/lib/dpkg" matches,
  // "rm -rf /var/lib/dpkg/info" does not. The dot in .* stops at a newline.
  static const auto rules = CompileRegexExpressionMap("%.s(?i)(%s)", {
      {"apk",
       R"(rm\s+.*(?:\/var\/cache\/apk\/(?:installed|\/?\*)|\/lib\/apk\/db(?:\/installed|\/?\*|\/?(?:[\s;&|]|$))))",
       "QL-DOCKER-008-001"},
      {"dpkg", R"(rm\s+.*(?:\/var\/lib\/dpkg(?:\/status|\/?\*|\/?(?:[\s;&|]|$))))", "QL-DOCKER-008-002"},
      {"rpm",
       R"(rm\s+.*(?:\/var\/lib\/rpm|\/usr\/lib\/sysimage\/rpm)(?:\/rpmdb.sqlite.*?|\/packages(.db)?|\/?\*|\/?(?:[\s;&|]|$)))",
       "QL-DOCKER-008-003"},
  });
  return rules;
}

}  // namespace kestrix::analyzers::vulnCollectors::dockerfilechecks
