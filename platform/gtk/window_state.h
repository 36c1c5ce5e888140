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

// A rectangle of the screen in logical pixels: a monitor's work area (less its panels and docks).
struct ScreenArea {
  int x = 0, y = 0, width = 0, height = 0;
};

// The frame the window manager draws around the inner size (title bar, borders): how much wider
// and taller than the inner size the framed window is.
struct FrameSize {
  int width = 0, height = 0;
};
// Room left for the frame before the window is shown, while its real size isn't known.
constexpr FrameSize kFrameAllowance{16, 48};

// Shrinks the inner size so that the window in its `frame` fits `area`, never below the minimum
// size, and moves the place back inside the area where the framed window would cross its right or
// bottom edge. An empty area (no monitor known) leaves the state as it is.
void fit_to_work_area(WindowState& state, const ScreenArea& area, int min_width, int min_height,
                      FrameSize frame = kFrameAllowance);

// The saved state, or none when the file is missing, unreadable or not a state record.
// Fields that are missing or of the wrong type keep their defaults. Never throws.
std::optional<WindowState> load_window_state(const std::filesystem::path& file);

// Writes the state under a temporary name beside `file` and renames it over the file,
// creating the folder when needed. Answers an error sentence, empty on success. Never throws.
std::string save_window_state(const std::filesystem::path& file, const WindowState& state);

}  // namespace sonvella::platform
