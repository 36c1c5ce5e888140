// Native dialogs (folder and file choosers, message boxes). With a window they are GTK dialogs;
// without one, answers come from a scripted source (SONVELLA_DIALOG_ANSWERS) or are "cancelled".
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sonvella::platform {

// What the page's open dialog asks for: folders or files, one or several, where it starts.
struct OpenDialogOptions {
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::filesystem::path start_folder;  // empty: the chooser's own choice
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen folder, or none when cancelled. Blocks the calling thread, never the main loop.
  virtual std::optional<std::filesystem::path> pick_folder(const std::string& title) = 0;
  // The chosen folders or files (one unless `multiple`), or none when cancelled. Blocks the
  // calling thread, never the main loop.
  virtual std::optional<std::vector<std::filesystem::path>> open(const OpenDialogOptions& options) = 0;
  // A question with two buttons, `accept` first; true for `accept`, false for `decline` or a
  // closed box. Like `message`, the box has no owner window: the main window stays usable while
  // it is open. Blocks the calling thread.
  virtual bool confirm(const std::string& title, const std::string& message, const std::string& accept,
                       const std::string& decline) = 0;
  // An information box with one OK button, owned by no window. Blocks the calling thread.
  virtual void message(const std::string& title, const std::string& message) = 0;
};

// Answers in order from a JSON list (a string for a chooser, a list of strings for a chooser of
// several, true/false for a confirmation); an empty or exhausted list answers "cancelled".
// Thread-safe.
std::unique_ptr<Dialogs> make_scripted_dialogs(const std::string& answers_json);

}  // namespace sonvella::platform
