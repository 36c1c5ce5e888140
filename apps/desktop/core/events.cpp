/*
 * Delivers each event to the subscribers in subscription order, on the emitting thread and under
 * the bus's lock. Emitting returns after the last subscriber has run, and a slow one delays other
 * emitters and subscription changes.
 */
#include "apps/desktop/core/events.h"

#include <algorithm>

namespace sonvella {

void EventBus::emit(std::string name, nlohmann::ordered_json payload) {
  const Event event{std::move(name), std::move(payload)};
  std::lock_guard lock(mutex_);
  for (auto& [id, subscriber] : subscribers_) subscriber(event);
}

void EventBus::emit_written(std::string name, std::string written) {
  // Parsed before the text is moved below; malformed text gives a discarded value instead of
  // throwing.
  auto payload = nlohmann::ordered_json::parse(written, nullptr, false);
  const Event event{std::move(name), std::move(payload), std::move(written)};
  std::lock_guard lock(mutex_);
  for (auto& [id, subscriber] : subscribers_) subscriber(event);
}

std::string Event::payload_text() const {
  if (!written.empty()) return written;
  // Invalid UTF-8 is replaced rather than throwing.
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

EventBus::SubscriptionId EventBus::subscribe(Subscriber subscriber) {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  subscribers_.emplace_back(id, std::move(subscriber));
  return id;
}

void EventBus::unsubscribe(SubscriptionId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(subscribers_, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace sonvella
