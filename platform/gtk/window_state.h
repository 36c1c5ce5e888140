// The window-state file: the window's size, place and flags, kept between runs as JSON.
// Pure data and file handling, no toolkit calls, so it can be tested without a display.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace sonvella::platform {

// Size and place are those of the window when last neither maximized nor full screen,
// so that leaving either state after a restart gives back the user's own geometry.
struct WindowState {
  int width = 0, height = 0;  // inner size in logical pixels
  int x = 0, y = 0;           // frame position on the screen
  int prev_x = 0, prev_y = 0;  // position before the latest move
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

// The saved state, or none when the file is missing, unreadable or not a state record.
// Fields that are missing or of the wrong type keep their defaults. Never throws.
std::optional<WindowState> load_window_state(const std::filesystem::path& file);

// Writes the state under a temporary name beside `file` and renames it over the file,
// creating the folder when needed. Answers an error sentence, empty on success. Never throws.
std::string save_window_state(const std::filesystem::path& file, const WindowState& state);

}  // namespace sonvella::platform
