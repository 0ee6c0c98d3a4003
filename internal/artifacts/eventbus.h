#pragma once
// The per-artifact publish/subscribe bus. Handlers run synchronously in the
// publishing task while the bus holds its one lock, so at most one handler
// of a bus runs at a time.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/artifacts/artifact.h"

namespace kestrix::artifacts {

class EventBus {
 public:
  // Adds handler after the ones already on topic; an empty handler is refused.
  Error Subscribe(const std::string& topic, EventHandler handler);
  // Calls every handler of topic in subscription order; returns after the last.
  void Publish(const std::string& topic, const std::string& scannerName, const std::vector<std::string>& paths,
               const PropertyList& props);
  bool HasCallback(const std::string& topic) const;

 private:
  // Recursive so that a handler which publishes or subscribes cannot deadlock its own task.
  mutable std::recursive_mutex mu_;
  std::map<std::string, std::vector<std::shared_ptr<EventHandler>>> handlers_;
};

std::shared_ptr<EventBus> NewEventBus();

}  // namespace kestrix::artifacts
