// Filling the whole screen with the program's window, and leaving it again.
#pragma once
#include <expected>
#include <string>

namespace sonvella::platform {

class FullScreen {
 public:
  virtual ~FullScreen() = default;
  // Puts the window into full screen or out of it; main loop thread only. Failure: one sentence.
  virtual std::expected<void, std::string> set_full_screen(bool on) = 0;
  // Whether the window fills the screen now, as the window system says; main loop thread only.
  virtual bool is_full_screen() = 0;
};

}  // namespace sonvella::platform
