// What the shell's tests share: an application handle over a fresh temporary folder tree, dialogs
// that record what they were asked, an opener that records what it was asked to show, and a way
// to run a command of the program's table directly.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apps/desktop/core/app.h"
#include "apps/desktop/core/commands/command_table.h"
#include "apps/desktop/program_core.h"
#include "platform/atomic_file.h"
#include "platform/dialogs.h"
#include "platform/opener.h"

namespace sonvella::test {

// A folder that is removed with everything in it at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sonvella-shell-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Confirmation answers in order (true is "Update now"); every box shown is recorded. A test may
// hold confirmations open with `on_confirm`.
class RecordingDialogs final : public platform::Dialogs {
 public:
  struct Shown {
    std::string kind, title, text;
  };
  std::vector<bool> answers;
  std::function<void()> on_confirm;  // runs while the confirmation box is "open"
  std::vector<std::string> buttons;  // the last confirmation's buttons, in order
  std::function<void()> on_message;  // runs after a message box was recorded

  std::optional<std::filesystem::path> pick_folder(const std::string& title) override {
    record("folder", title, "");
    return std::nullopt;
  }
  std::optional<std::vector<std::filesystem::path>> open(const platform::OpenDialogOptions& options) override {
    record("open", options.title, "");
    return std::nullopt;
  }
  bool confirm(const std::string& title, const std::string& message, const std::string& accept,
               const std::string& decline) override {
    record("confirm", title, message);
    buttons = {accept, decline};
    if (on_confirm) on_confirm();
    std::lock_guard lock(mutex_);
    if (next_ >= answers.size()) return false;
    return answers[next_++];
  }
  void message(const std::string& title, const std::string& text) override {
    record("message", title, text);
    if (on_message) on_message();
  }

  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  void record(std::string kind, std::string title, std::string text) {
    std::lock_guard lock(mutex_);
    shown_.push_back({std::move(kind), std::move(title), std::move(text)});
  }
  std::mutex mutex_;
  std::size_t next_ = 0;
  std::vector<Shown> shown_;
};

class RecordingOpener final : public platform::Opener {
 public:
  bool open_url(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened.push_back(url);
    return true;
  }
  bool reveal(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    revealed.push_back(path);
    return true;
  }
  std::mutex mutex_;
  std::vector<std::string> opened;
  std::vector<std::filesystem::path> revealed;
};

// An application whose data, config and cache folders lie in a temporary folder, like
// XDG_DATA_HOME/sonvella and XDG_CONFIG_HOME/sonvella would.
struct TestApp {
  TempFolder root;
  RecordingOpener opener;
  RecordingDialogs* dialogs = nullptr;  // owned by the app
  std::unique_ptr<App> app;

  TestApp() {
    auto recording = std::make_unique<RecordingDialogs>();
    dialogs = recording.get();
    app = std::make_unique<App>(AppFolders{root.path() / "data" / "sonvella", root.path() / "config" / "sonvella",
                                           root.path() / "cache" / "sonvella"},
                                std::move(recording), opener, 4);
  }
  std::filesystem::path data() const { return app->folders().data; }
  void write_data_file(const std::string& name, const std::string& text) const {
    ASSERT_TRUE(platform::replace_file(data() / name, text));
  }
  std::string read_data_file(const std::string& name) const {
    return platform::read_whole_file(data() / name).value_or("<missing>");
  }
  // The copies of the data file `name` kept aside ("<name>.bad-…"), by name.
  std::vector<std::filesystem::path> kept_aside(const std::string& name) const {
    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::directory_iterator(data()))
      if (entry.path().filename().string().starts_with(name + ".bad-")) copies.push_back(entry.path());
    std::ranges::sort(copies);
    return copies;
  }
};

// Runs a command of the program's table on this thread, as the dispatcher would.
inline CommandResult run_command(App& app, const std::string& name, nlohmann::json arguments = nlohmann::json::object()) {
  static const CommandTable table = make_command_table();
  const CommandSpec* spec = table.find(name);
  if (!spec) return std::unexpected("no command " + name);
  return spec->run(app, CommandCall{name, std::move(arguments), {}});
}

inline nlohmann::ordered_json answer_of(const CommandResult& result) {
  return std::get<nlohmann::ordered_json>(result->value);
}

// Sets an environment variable for the life of the object and puts the old value back after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace sonvella::test
