// Native dialogs of the window: GTK folder chooser and message boxes, run on the main loop
// thread whichever thread asks. Choosers are modal to the window while it exists; message boxes
// belong to no window and hold nothing else.
#pragma once
#include <gtk/gtk.h>

#include "platform/dialogs.h"

namespace sonvella::platform {

class GtkDialogs final : public Dialogs {
 public:
  // `parent` is read and written on the main loop thread only; null once the window is gone.
  explicit GtkDialogs(GtkWindow* parent) : parent_(parent) {}
  void forget_parent() { parent_ = nullptr; }

  // Each blocks the calling thread until answered; on the main loop thread it runs a nested loop,
  // so the page and other commands keep being served meanwhile.
  std::optional<std::filesystem::path> pick_folder(const std::string& title) override;
  std::optional<std::vector<std::filesystem::path>> open(const OpenDialogOptions& options) override;
  bool confirm(const std::string& title, const std::string& message, const std::string& accept,
               const std::string& decline) override;
  void message(const std::string& title, const std::string& message) override;

 private:
  GtkWindow* parent_;
};

}  // namespace sonvella::platform
