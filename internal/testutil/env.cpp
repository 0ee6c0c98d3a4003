/*
 * Saves a variable's old value, or its absence, before changing it, and restores that at scope
 * end.
 */
#include "internal/testutil/env.h"

#include <stdlib.h>

#include <cstdlib>

namespace kestrix::testutil {

// Keeps just the pointer name, so the text must outlive the object.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_, old_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

}  // namespace kestrix::testutil
