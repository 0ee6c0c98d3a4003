#pragma once
// Values bound to one operation call's context. Keys are package-prefixed texts.
#include <any>
#include <memory>
#include <string>

#include "internal/common/context.h"

namespace wexby::middleware {

using kestrix::ContextPtr;

ContextPtr WithStackValue(const ContextPtr& ctx, const std::string& key, std::any value);
std::any GetStackValue(const ContextPtr& ctx, const std::string& key);
template <class T>
std::optional<T> GetStackValueAs(const ContextPtr& ctx, const std::string& key) {
  std::any v = GetStackValue(ctx, key);
  if (auto p = std::any_cast<T>(&v)) return *p;
  return std::nullopt;
}
ContextPtr ClearStackValues(const ContextPtr& ctx);
// Diagnostic text of the chain, newest first.
std::string StackValuesString(const ContextPtr& ctx);

ContextPtr WithServiceID(const ContextPtr& ctx, const std::string& v);
std::string GetServiceID(const ContextPtr& ctx);
ContextPtr WithOperationName(const ContextPtr& ctx, const std::string& v);
std::string GetOperationName(const ContextPtr& ctx);

}  // namespace wexby::middleware
