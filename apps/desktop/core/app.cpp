#include "apps/desktop/core/app.h"

#include "platform/private_folders.h"

namespace sonvella {

App::App(AppFolders folders, std::unique_ptr<platform::Dialogs> dialogs, platform::Opener& opener,
         std::size_t task_threads)
    : folders_(std::move(folders)),
      scripted_dialogs_(std::move(dialogs)),
      opener_(opener),
      tasks_(task_threads) {
  // Before anything is written there: settings, the library, indexes and stored answers are the
  // user's alone, and an earlier version may have left them readable by others.
  platform::claim_private_folders({folders_.data, folders_.config, folders_.cache});
}

App::~App() { threads_.stop_and_join(); }

platform::Dialogs& App::dialogs() {
  std::lock_guard lock(dialogs_mutex_);
  return window_dialogs_ ? *window_dialogs_ : *scripted_dialogs_;
}

void App::set_dialogs(platform::Dialogs* window_dialogs) {
  std::lock_guard lock(dialogs_mutex_);
  window_dialogs_ = window_dialogs;
}

}  // namespace sonvella
