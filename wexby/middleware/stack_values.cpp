/*
 * Keeps key/value pairs on a context as a linked list of const nodes held under one context key.
 * Adding a value links a new node in front of the chain found in the given context, so chains can
 * share their tails. Lookups and the text form walk from the newest node to the oldest.
 */
#include "wexby/middleware/stack_values.h"

#include "wexby/properties.h"

namespace wexby::middleware {

namespace {
const char* const kStackValuesKey = "wexby/middleware.stackValues";
struct Node {
  std::string key;
  std::any value;
  std::shared_ptr<const Node> parent;
};
using NodePtr = std::shared_ptr<const Node>;

// Null stands for a null context, an absent key, a value of another type and a cleared chain, so
// callers handle them all as an empty list.
NodePtr chain(const ContextPtr& ctx) {
  if (!ctx) return nullptr;
  const std::any* v = ctx->Value(kStackValuesKey);
  if (!v) return nullptr;
  auto p = std::any_cast<NodePtr>(v);
  return p ? *p : nullptr;
}
}  // namespace

ContextPtr WithStackValue(const ContextPtr& ctx, const std::string& key, std::any value) {
  auto n = std::make_shared<Node>(Node{key, std::move(value), chain(ctx)});
  // any_cast in chain() needs the exact type NodePtr; storing n itself, a pointer to non-const
  // Node, would make the chain unreadable.
  return kestrix::Context::WithValue(ctx, kStackValuesKey, NodePtr(n));
}

std::any GetStackValue(const ContextPtr& ctx, const std::string& key) {
  // Newest first, so after binding a=1 and then a=2 the result is 2.
  for (NodePtr n = chain(ctx); n; n = n->parent)
    if (n->key == key) return n->value;
  return {};
}

// Hides the chain behind a null one instead of unlinking nodes; a later WithStackValue then starts
// with no parent.
ContextPtr ClearStackValues(const ContextPtr& ctx) { return kestrix::Context::WithValue(ctx, kStackValuesKey, NodePtr()); }

std::string StackValuesString(const ContextPtr& ctx) {
  std::string out;
  for (NodePtr n = chain(ctx); n; n = n->parent) {
    if (!out.empty()) out += " -> ";
    std::string text = "<not Stringer>";
    if (auto s = std::any_cast<std::string>(&n->value)) text = *s;
    out += "(" + n->key + ": " + text + ")";
  }
  return out + "}";
}

namespace {
const char* const kServiceID = "wexby/middleware.serviceID";
const char* const kOperationName = "wexby/middleware.operationName";
// An absent key and a value that is not a std::string both give the empty string.
std::string text(const ContextPtr& ctx, const char* key) {
  auto v = GetStackValueAs<std::string>(ctx, key);
  return v ? *v : std::string();
}
}  // namespace

ContextPtr WithServiceID(const ContextPtr& ctx, const std::string& v) { return WithStackValue(ctx, kServiceID, v); }
std::string GetServiceID(const ContextPtr& ctx) { return text(ctx, kServiceID); }
ContextPtr WithOperationName(const ContextPtr& ctx, const std::string& v) { return WithStackValue(ctx, kOperationName, v); }
std::string GetOperationName(const ContextPtr& ctx) { return text(ctx, kOperationName); }

}  // namespace wexby::middleware
