// Native dialogs (folder picker, message boxes). With a window they are GTK dialogs;
// without one, answers come from a scripted source (SONVELLA_DIALOG_ANSWERS) or are "cancelled".
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace sonvella::platform {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen folder, or none when cancelled. Blocks the calling thread, never the main loop.
  virtual std::optional<std::filesystem::path> pick_folder(const std::string& title) = 0;
  // True for OK. Blocks the calling thread.
  virtual bool confirm(const std::string& title, const std::string& message) = 0;
  virtual void message(const std::string& title, const std::string& message) = 0;
};

// Answers in order from a JSON list (a string for a folder picker, true/false for a confirmation);
// an empty or exhausted list answers "cancelled". Thread-safe.
std::unique_ptr<Dialogs> make_scripted_dialogs(const std::string& answers_json);

}  // namespace sonvella::platform
