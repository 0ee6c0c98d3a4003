#pragma once
// The "alpine-apk" collector: packages of an Alpine-family target from its
// apk installed database, subpackages nested under their origin.
#include <memory>
#include <string>

#include "internal/analyzers/analyzers.h"
#include "internal/analyzers/packageCollectors/os/alpineCollector/apkpackage.h"
#include "internal/analyzers/packageCollectors/os/frame.h"

namespace kestrix::analyzers::packageCollectors::os::alpineCollector {

inline constexpr const char* kTopic = "found-alpine-apk-db";

// The findings of the database at path: one per origin package with a name
// and a version, its subpackages nested.
Result<Findings> Parse(const Event& ev, const std::string& path);

// Type "alpine-apk".
std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::os::alpineCollector
