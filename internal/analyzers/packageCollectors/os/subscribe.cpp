/*
 * Links a collector to a topic: the lambda holds c by reference and forwards every event's scanner
 * name, paths and properties to it unchanged.
 */
#include "internal/analyzers/packageCollectors/os/subscribe.h"

namespace kestrix::analyzers::packageCollectors::os {

Error SubscribeCollector(artifacts::Artifact& a, const std::string& topic, analyzers::Collector& c) {
  return a.SubscribeTopic(
      topic, [&c](const std::string& scanner, const std::vector<std::string>& paths, const PropertyList& props) {
        c.CollectFindings(scanner, paths, props);
      });
}

}  // namespace kestrix::analyzers::packageCollectors::os
