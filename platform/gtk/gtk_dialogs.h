// Native dialogs of the window: GTK folder chooser and message boxes, run on the main loop
// thread whichever thread asks, modal to the window while it exists.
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
  bool confirm(const std::string& title, const std::string& message) override;
  void message(const std::string& title, const std::string& message) override;

 private:
  int run_message_box(const std::string& title, const std::string& message, GtkMessageType type,
                      GtkButtonsType buttons);

  GtkWindow* parent_;
};

}  // namespace sonvella::platform
