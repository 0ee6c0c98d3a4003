#pragma once
// The one way an operating-system collector hears its scanner: its
// CollectFindings bound to the topic on the target's bus.
#include <string>

#include "internal/analyzers/analyzers.h"

namespace kestrix::analyzers::packageCollectors::os {

// Subscribes c.CollectFindings to topic; c must outlive the target's bus.
// Gives the subscription's error.
Error SubscribeCollector(artifacts::Artifact& a, const std::string& topic, analyzers::Collector& c);

}  // namespace kestrix::analyzers::packageCollectors::os
