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
  // The payload as its sender wrote it (floats in their own shortest form), or empty when
  // `payload` is to be written as it stands. The page and sonvella-cli receive this text.
  std::string written;

  // Compact JSON of the payload as the page receives it; invalid UTF-8 in `payload` is replaced.
  std::string payload_text() const;
};

// Thread-safe. Subscribers are called under the bus's lock, one event at a time, so the order
// of emission is the order of delivery; a subscriber must only queue the event and return.
class EventBus {
 public:
  using Subscriber = std::function<void(const Event&)>;
  using SubscriptionId = std::uint64_t;

  void emit(std::string name, nlohmann::ordered_json payload);
  // Emits a payload already written as compact JSON text (which must be valid JSON); subscribers
  // also get it read back into `payload`, for looking at its members.
  void emit_written(std::string name, std::string written);
  SubscriptionId subscribe(Subscriber subscriber);
  void unsubscribe(SubscriptionId id);

 private:
  std::mutex mutex_;
  SubscriptionId next_id_ = 1;
  std::vector<std::pair<SubscriptionId, Subscriber>> subscribers_;
};

}  // namespace sonvella
