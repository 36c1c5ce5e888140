// Events to the page: emitted from any thread, delivered to every subscriber in the order emitted.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sonvella {

struct Event {
  std::string name;  // lower case with hyphens ("library-changed")
  nlohmann::ordered_json payload;  // fixed records keep their member order
};

// Thread-safe. Subscribers are called under the bus's lock, one event at a time, so the order
// of emission is the order of delivery; a subscriber must only queue the event and return.
class EventBus {
 public:
  using Subscriber = std::function<void(const Event&)>;
  using SubscriptionId = std::uint64_t;

  void emit(std::string name, nlohmann::ordered_json payload);
  SubscriptionId subscribe(Subscriber subscriber);
  void unsubscribe(SubscriptionId id);

 private:
  std::mutex mutex_;
  SubscriptionId next_id_ = 1;
  std::vector<std::pair<SubscriptionId, Subscriber>> subscribers_;
};

}  // namespace sonvella
