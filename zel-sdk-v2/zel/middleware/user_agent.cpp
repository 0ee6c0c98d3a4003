/*
 * Builds the User-Agent text and puts it in front of whatever the request already carries. The
 * constructor lays down the fixed tokens, the Add methods append sanitized ones to ua_ or collect
 * codes in features_, and Handle joins both on each request. Feature codes stay out of ua_ until
 * then because they are sorted and share a single m/ token.
 */
#include "zel-sdk-v2/zel/middleware/user_agent.h"

#include <cctype>
#include <cstdlib>

#include "wexby/transport/http/request.h"

namespace zel::middleware {

namespace wm = wexby::middleware;

std::string Prefix(SDKAgentKeyType t) {
  switch (t) {
    case SDKAgentKeyType::API: return "api";
    case SDKAgentKeyType::OperatingSystem: return "os";
    case SDKAgentKeyType::Language: return "lang";
    case SDKAgentKeyType::ExecutionEnvironment: return "exec-env";
    case SDKAgentKeyType::Feature: return "ft";
    case SDKAgentKeyType::Config: return "cfg";
    case SDKAgentKeyType::Framework: return "lib";
    case SDKAgentKeyType::ApplicationIdentifier: return "app";
    case SDKAgentKeyType::FeatureMetadata2: return "m";
    // AdditionalMetadata has no case of its own and gets its prefix here.
    default: return "md";
  }
}

// Keeps ASCII letters, digits and the listed symbols and replaces the rest with "-". A slash is
// replaced but "#" is kept, so "a/b#c" becomes "a-b#c".
std::string SanitizeUserAgentToken(const std::string& s) {
  static const std::string allowed = "!#$%&'*+-.^_`|~";
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += (std::isalnum(c) || allowed.find(static_cast<char>(c)) != std::string::npos) ? static_cast<char>(c) : '-';
      ++i;
      continue;
    }
    // One "-" for a whole multi-byte character.
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    out += '-';
    // A character cut off at the end of the string can push i past the size; the loop test then
    // ends the scan with no further read.
    i += n;
  }
  return out;
}

RequestUserAgent::RequestUserAgent() {
  ua_.AddKeyValue("zel-sdk-v2", "1.42.0");
  // Passed to the builder directly, since sanitizing would turn the slash into "-".
  ua_.AddKey("ua/2.1");
  AddSDKAgentKey(SDKAgentKeyType::OperatingSystem, "linux");
  // Drops the month from the language version: 201703 becomes 2017.
  AddSDKAgentKeyValue(SDKAgentKeyType::Language, "cpp", std::to_string(__cplusplus / 100));
  AddSDKAgentKeyValue(SDKAgentKeyType::AdditionalMetadata, "CMAKE_SYSTEM_NAME", "linux");
  AddSDKAgentKeyValue(SDKAgentKeyType::AdditionalMetadata, "CMAKE_SYSTEM_PROCESSOR", "amd64");
  const char* env = std::getenv("ZEL_EXECUTION_ENV");
  if (env && *env) AddSDKAgentKey(SDKAgentKeyType::ExecutionEnvironment, env);
}

void RequestUserAgent::AddUserAgentKey(const std::string& key) { ua_.AddKey(SanitizeUserAgentToken(key)); }
void RequestUserAgent::AddUserAgentKeyValue(const std::string& key, const std::string& value) {
  ua_.AddKeyValue(SanitizeUserAgentToken(key), SanitizeUserAgentToken(value));
}
// Only the key is sanitized. The prefix and its slash are added afterwards so that the separator
// survives.
void RequestUserAgent::AddSDKAgentKey(SDKAgentKeyType t, const std::string& key) { ua_.AddKey(Prefix(t) + "/" + SanitizeUserAgentToken(key)); }
void RequestUserAgent::AddSDKAgentKeyValue(SDKAgentKeyType t, const std::string& key, const std::string& value) {
  // Gives tokens such as api/quillanscan#1.13.1.
  ua_.AddKey(Prefix(t) + "/" + SanitizeUserAgentToken(key) + "#" + SanitizeUserAgentToken(value));
}

void RequestUserAgent::AddCredentialsSource(int source) {
  static const char* codes[] = {"e", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "z", "0", "AC", "AD"};
  // The range check guards the table index. Numbers outside 1 to 22 are ignored silently, and a
  // repeated source changes nothing because features_ is a set.
  if (source >= 1 && source <= 22) features_.insert(codes[source - 1]);
}

wm::StepResult<wm::BuildOutput> RequestUserAgent::Handle(const ContextPtr& ctx, wm::BuildInput in, wm::BuildHandler& next) {
  auto req = wexby::transport::http::AsRequest(in.Request);
  // Stops the chain here: next is not called for a request of another type.
  if (!req) return {{}, {}, kestrix::Error::New("unknown transport type " + wexby::TypeName(in.Request))};
  // Features are prepended first and the main string second, so with prior text X the header
  // reads: main string, m/ token, X. Swapping the two blocks would put the m/ token in front.
  if (!features_.empty()) {
    std::string m = "m/";
    bool first = true;
    for (const auto& f : features_) {
      if (!first) m += ',';
      m += f;
      first = false;
    }
    std::string prev = req->header.Get("User-Agent");
    req->header.Set("User-Agent", prev.empty() ? m : m + " " + prev);
  }
  std::string main = ua_.Build();
  std::string prev = req->header.Get("User-Agent");
  req->header.Set("User-Agent", prev.empty() ? main : main + " " + prev);
  return next.Handle(ctx, std::move(in));
}

std::shared_ptr<RequestUserAgent> NewRequestUserAgent() { return std::make_shared<RequestUserAgent>(); }

kestrix::Result<std::shared_ptr<RequestUserAgent>> GetOrAddRequestUserAgent(wm::Stack& stack) {
  // The lookup name must equal what RequestUserAgent::ID returns, or a second instance would be
  // added on the next call.
  auto [mw, ok] = stack.Build->Get("UserAgent");
  if (!ok) {
    auto ua = NewRequestUserAgent();
    stack.Build->Add(ua, wm::RelativePosition::After);
    return ua;
  }
  auto ua = std::dynamic_pointer_cast<RequestUserAgent>(mw);
  // Something else is registered under this name. It is left in place and reported, not replaced.
  if (!ua) return kestrix::Error::New("middleware for UserAgent middleware did not match expected type");
  return ua;
}

}  // namespace zel::middleware
