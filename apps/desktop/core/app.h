// The application handle that every command and request reaches the program through:
// its folders, the registry of managed states, events to the page, dialogs, the task runtime.
#pragma once
#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "apps/desktop/core/app_folders.h"
#include "apps/desktop/core/events.h"
#include "apps/desktop/core/task_pool.h"
#include "apps/desktop/core/thread_group.h"
#include "platform/dialogs.h"
#include "platform/opener.h"

namespace sonvella {

// Thread-safe: states, events and the task pool may be used from any thread.
class App {
 public:
  App(AppFolders folders, std::unique_ptr<platform::Dialogs> dialogs, platform::Opener& opener,
      std::size_t task_threads = 8);
  // Stops and joins the long-running threads first, then the task pool's workers: both may use
  // everything else until they are joined.
  ~App();

  const AppFolders& folders() const { return folders_; }
  EventBus& events() { return events_; }
  // Sends an event to the page; any thread.
  void emit(std::string name, nlohmann::ordered_json payload) { events_.emit(std::move(name), std::move(payload)); }
  // Sends an event whose payload is already written as compact JSON; any thread.
  void emit_written(std::string name, std::string written) {
    events_.emit_written(std::move(name), std::move(written));
  }
  TaskPool& tasks() { return tasks_; }
  // Where long-running work starts its threads; their stop token is the program's end.
  ThreadGroup& threads() { return threads_; }
  platform::Opener& opener() { return opener_; }

  // Dialogs of the window once it exists, scripted ones before and without it.
  platform::Dialogs& dialogs();
  void set_dialogs(platform::Dialogs* window_dialogs);

  // One instance per type for the life of the process; a second `manage` of a type is ignored.
  template <class State>
  void manage(std::shared_ptr<State> state) {
    std::lock_guard lock(states_mutex_);
    states_.try_emplace(std::type_index(typeid(State)), std::move(state));
  }
  // The registered state, or null when it isn't (yet) registered.
  template <class State>
  std::shared_ptr<State> state() const {
    std::lock_guard lock(states_mutex_);
    const auto found = states_.find(std::type_index(typeid(State)));
    if (found == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<State>>(found->second);
  }

 private:
  AppFolders folders_;
  EventBus events_;
  std::unique_ptr<platform::Dialogs> scripted_dialogs_;
  platform::Dialogs* window_dialogs_ = nullptr;
  std::mutex dialogs_mutex_;
  platform::Opener& opener_;
  mutable std::mutex states_mutex_;
  std::unordered_map<std::type_index, std::any> states_;
  ThreadGroup threads_;
  TaskPool tasks_;  // last: its workers may use everything above until they are joined
};

}  // namespace sonvella
