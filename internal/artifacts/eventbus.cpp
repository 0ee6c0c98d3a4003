/*
 * Keeps a list of handlers per topic: Subscribe appends to it, Publish walks a copy of it, and one
 * recursive lock covers both.
 */
#include "internal/artifacts/eventbus.h"

#include "internal/common/format.h"

namespace kestrix::artifacts {

Error EventBus::Subscribe(const std::string& topic, EventHandler handler) {
  // Checked here because Publish calls the stored handlers without testing them.
  if (!handler) return Errorf("handler for topic %q is not callable", topic);
  std::lock_guard<std::recursive_mutex> lock(mu_);
  handlers_[topic].push_back(std::make_shared<EventHandler>(std::move(handler)));
  return {};
}

void EventBus::Publish(const std::string& topic, const std::string& scannerName, const std::vector<std::string>& paths,
                       const PropertyList& props) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  auto it = handlers_.find(topic);
  if (it == handlers_.end()) return;
  // A copy, so a handler that subscribes to this topic does not disturb the walk.
  auto list = it->second;
  // A handler added to this topic during the walk is not in the copy, so it first runs at the next
  // Publish.
  for (const auto& h : list) (*h)(scannerName, paths, props);
}

bool EventBus::HasCallback(const std::string& topic) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  auto it = handlers_.find(topic);
  return it != handlers_.end() && !it->second.empty();
}

std::shared_ptr<EventBus> NewEventBus() { return std::make_shared<EventBus>(); }

}  // namespace kestrix::artifacts
