// One running instance per user and data folder: a second start hands over to the first and ends.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace sonvella::platform {

// The claim of the one instance. Its end stops the hand-overs but keeps the claim until the process
// ends: a program that is stopping still works on its data folder, and a start meanwhile must wait
// for it rather than run beside it.
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
};

struct InstanceClaim {
  std::unique_ptr<SingleInstance> instance;  // set when this process is the one instance
  // Otherwise: what the running instance answered (the address to open, for a program without a
  // window; empty when there is nothing to say), or, with `still_ending`, nothing: the instance
  // that holds the claim didn't answer within the wait (it was ending and its process didn't end,
  // or it never took the start's connection).
  std::string handed_over;
  bool still_ending = false;
};

// Tries to become the one instance for `data_folder` (created, private, when missing). The claim
// lives in that folder, which must be this user's and writable by no one else, so that only the
// same user can take it or reach the instance holding it; the instance and a later start each
// check that the other end is a process of the same user before believing it. When another
// instance holds it, tells that instance to come forward and hands back its answer; the caller
// prints it and exits with code 0. When the instance that holds it is ending, waits up to
// `wait_for_end` for its process to end and then claims it. `on_second_start` runs on a listener
// thread of the first instance for each later start of the same user; what it answers is handed
// to that start. A folder where no claim can be made: the program runs without one, and a line on
// standard error says why.
InstanceClaim claim_single_instance(const std::filesystem::path& data_folder, std::function<std::string()> on_second_start,
                                    std::chrono::milliseconds wait_for_end = std::chrono::seconds(30));

}  // namespace sonvella::platform
