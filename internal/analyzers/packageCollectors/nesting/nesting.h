#pragma once
// The one bound on how deeply a structured target file (JSON, YAML, TOML,
// XML) may nest. The libraries that read these formats, and code walking
// what they build, recurse once per level: a small hostile file nested a
// hundred thousand deep would exhaust the stack. A file past the bound is
// refused as that file's error; real manifests and lock files nest a few
// dozen levels at most.
#include <string_view>

#include <pugixml.hpp>

#include "internal/common/error.h"

namespace kestrix::analyzers::packageCollectors::nesting {

inline constexpr int kMaxDepth = 1000;

// "document is nested deeper than 1000 levels", recognisable through
// wrapping (Is).
const Error& ErrTooDeep();

// YAML text checked before a parser builds it: flow collections ("[", "{")
// and block structure (indentation, "- " and "? " entries) together stay
// within the bound. The count errs on the deep side (a line's indentation
// counts as levels), so a file it passes nests no deeper than the bound.
Error CheckYAML(std::string_view text);

// TOML text checked before a parser builds it: the keys of a table header
// or of a key/value line have at most kMaxDepth parts. Arrays and inline
// tables are bounded by the parser itself.
Error CheckTOML(std::string_view text);

// A parsed XML document (or node): no element lies deeper than the bound
// below it. Walks the tree without recursing.
Error CheckXML(const pugi::xml_node& root);

}  // namespace kestrix::analyzers::packageCollectors::nesting
