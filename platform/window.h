// The program's single window: a GTK window with a WebKitGTK web view on the local origin.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/full_screen.h"

namespace sonvella::platform {

struct WindowConfig {
  std::string title;
  // The program's icon in several sizes (PNG files' bytes); the window and its dialogs show it.
  std::vector<std::string> icon_pngs;
  std::string start_url;  // the address with its one-time token
  int width = 1240, height = 820, min_width = 720, min_height = 560;
  std::filesystem::path state_file;  // size, place and flags, kept between runs
  // Answers true to let the web view go to the address; runs on the main loop thread.
  std::function<bool(const std::string& url)> filter_navigation;
  // Called for every new-window request; no window is ever created.
  std::function<void(const std::string& url)> open_external_link;
  // Gives the destination path of a download from the name the web view proposes.
  std::function<std::filesystem::path(const std::string& proposed_name)> download_path;
  // Optional: a fresh first address (a new one-time token) for loading the page again after its
  // process ended; without it the page is reloaded at the address it had.
  std::function<std::string()> renew_start_url;
  // Optional: told each time the window system puts the window into full screen or takes it out,
  // whoever asked for it; runs on the main loop thread.
  std::function<void(bool full_screen)> full_screen_changed;
};

class Window : public FullScreen {
 public:
  virtual ~Window() = default;
  // Show, unminimize and focus, in that order. Main loop thread only.
  virtual void bring_forward() = 0;
  // Dialogs that belong to this window (callable from any thread; they run on the main loop).
  virtual Dialogs& dialogs() = 0;
};

// Initialises the toolkit and creates the window; answers null with `error` set when it can't.
// Must run on the main loop thread before MainLoop::run().
std::unique_ptr<Window> create_window(const WindowConfig& config, std::string& error);

}  // namespace sonvella::platform
