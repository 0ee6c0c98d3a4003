#pragma once
// Slash-separated host paths: lexical helpers and the containment checks that
// guard every path taken from a scanned target before it is joined to a
// trusted root. A refusal is a false flag (and a Debug line), never an error.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/common/error.h"
#include "internal/common/result.h"

namespace kestrix::strutils {

// (path, accepted). On refusal the path is empty.
using PathCheck = std::pair<std::string, bool>;

// Lexical clean: repeated separators collapse, "." elements go, ".." removes
// the element before it (and is dropped at the root), a trailing separator
// goes, and an empty path becomes ".".
std::string Clean(std::string_view path);

// The non-empty parts joined with "/" and cleaned; "" when all are empty.
std::string Join(std::string_view a, std::string_view b);
std::string Join(const std::vector<std::string_view>& parts);

// Everything before the last separator, cleaned ("." when there is none).
std::string Dir(std::string_view path);
// The last element ("." for an empty path, "/" for the root).
std::string Base(std::string_view path);

bool IsAbs(std::string_view path);
// The path made absolute against the working directory, cleaned.
Result<std::string> Abs(std::string_view path);

// Lexical relative path from base to target ("." when equal, beginning with
// ".." when the target lies outside); fails when one is absolute and the
// other is not.
Result<std::string> Rel(std::string_view base, std::string_view target);

// True when some element of the path (split at "/" or "\") is exactly "..".
bool HasParentReference(std::string_view path);

// Joins an archive entry or a file name below a destination root.
PathCheck SafePath(std::string_view root, std::string_view entry);
// Joins a path below a trusted root; ".." is allowed while it stays inside.
PathCheck ContainedPath(std::string_view root, std::string_view path);
// As ContainedPath, and no element below the root may be a symbolic link, and
// the resolved path must stay inside the resolved root.
PathCheck ContainedPathNoSymlinks(std::string_view root, std::string_view path);
// The cleaned absolute path when one of the non-empty roots admits it.
PathCheck VerifyWithinRoots(const std::vector<std::string>& roots, std::string_view path);

// Shell-style matching of one name against a pattern ("*", "?", "[...]" with
// ranges and "^" negation, "\" quoting). A malformed pattern is an error.
Result<bool> Match(std::string_view pattern, std::string_view name);
// All existing host paths matching the pattern, names sorted per directory.
Result<std::vector<std::string>> Glob(std::string_view pattern);
// The distinct matches of every non-empty pattern, in first-seen order.
std::vector<std::string> ResolveGlobPaths(const std::vector<std::string>& patterns);

// Sentinel of Match and Glob for a malformed pattern.
const Error& ErrBadPattern();

// Exposed for tests of the containment rules.
bool hasSymlinkWithinRoot(std::string_view root, std::string_view path);
Result<std::string> resolvePathForContainment(std::string_view path);

}  // namespace kestrix::strutils
