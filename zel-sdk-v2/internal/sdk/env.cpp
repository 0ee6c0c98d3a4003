/*
 * Looks variables up in an environment stored in the context, or in the process's when there is
 * none. WithEnvironment stores the map behind a shared pointer, and both lookups find it again
 * through injected. A stored map replaces the process environment entirely: a name it lacks reads
 * as empty.
 */
#include "zel-sdk-v2/internal/sdk/env.h"

#include <cstdlib>
#include <memory>

#include "zel-sdk-v2/internal/shareddefaults/shareddefaults.h"

namespace zel::internal::sdk {

namespace {
constexpr const char* kEnvKey = "zel.sdk.environment";

// The pointer returned is owned by the context's value, so it must not outlive ctx.
const Environment* injected(const kestrix::ContextPtr& ctx) {
  if (!ctx) return nullptr;
  const std::any* v = ctx->Value(kEnvKey);
  if (!v) return nullptr;
  auto p = std::any_cast<std::shared_ptr<const Environment>>(v);
  return p ? p->get() : nullptr;
}
}  // namespace

kestrix::ContextPtr WithEnvironment(const kestrix::ContextPtr& ctx, Environment env) {
  // The explicit type matters: injected's any_cast matches only shared_ptr<const Environment>, and
  // a pointer to a non-const map would go unseen.
  return kestrix::Context::WithValue(ctx ? ctx : kestrix::Context::Background(), kEnvKey,
                                     std::shared_ptr<const Environment>(std::make_shared<Environment>(std::move(env))));
}

std::string Getenv(const kestrix::ContextPtr& ctx, const std::string& name) {
  if (const Environment* e = injected(ctx)) {
    auto it = e->find(name);
    return it == e->end() ? std::string() : it->second;
  }
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

std::string HomeDir(const kestrix::ContextPtr& ctx) {
  if (const Environment* e = injected(ctx)) {
    auto it = e->find("HOME");
    return it == e->end() ? std::string() : it->second;
  }
  // Reached only without a stored environment, so an embedding program's map without HOME does not
  // pick up the account's directory.
  return shareddefaults::UserHomeDir();
}

}  // namespace zel::internal::sdk
