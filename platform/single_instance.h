// One running instance per user and data folder: a second start hands over to the first and ends.
#pragma once
#include <functional>
#include <memory>
#include <string>

namespace sonvella::platform {

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
};

// Tries to become the one instance for `key`. When another instance holds it, tells that
// instance to come forward and answers null; the caller then exits with code 0.
// `on_second_start` runs on a listener thread of the first instance for each later start.
std::unique_ptr<SingleInstance> claim_single_instance(const std::string& key,
                                                      std::function<void()> on_second_start);

}  // namespace sonvella::platform
