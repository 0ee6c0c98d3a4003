#pragma once
// Rules the Java collectors share.
#include <string_view>

namespace kestrix::analyzers::packageCollectors::proglang::java {

// A version that names one release: dot-separated alphanumeric parts with
// optional hyphenated qualifiers (1.2.3, 2.0-SNAPSHOT, RELEASE), but not
// "latest", a range or anything holding a placeholder or blank.
bool IsResolvedVersion(std::string_view version);

// Whether the record at path, for (artifactId, version), sits inside a
// library archive under BOOT-INF/lib that it does not itself describe.
bool IsTransitiveDependency(std::string_view path, std::string_view artifactId, std::string_view version);

}  // namespace kestrix::analyzers::packageCollectors::proglang::java
