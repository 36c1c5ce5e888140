/*
 * Turns the window's size, place and flags into one JSON object on disk and back, and fits such a
 * geometry to a monitor. Loading starts from a default WindowState and overwrites just the fields
 * the record gives in a usable form, so a partial record still loads. Saving builds the same ten
 * keys, writes them to a temporary file and renames that over the real one. The key strings in
 * load_window_state and save_window_state must stay the same, or a field silently falls back to
 * its default.
 */
#include "platform/gtk/window_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/json_integer.h"
#include "platform/private_folders.h"
#include "platform/regular_file.h"

namespace sonvella::platform {
namespace {

template <typename T>
void read_field(const nlohmann::json& record, const char* key, T& field) {
  const auto it = record.find(key);
  if (it == record.end()) return;
  // A flag takes a JSON true or false and nothing else: a 1 leaves the default standing.
  if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) field = it->get<bool>();
  } else {
    // Positions may be negative (a monitor left of the primary one); anything beyond int is junk.
    if (const auto number = json_integer<std::int32_t>(*it)) field = static_cast<T>(*number);
  }
}

// write() may accept fewer bytes than asked, so the loop goes on from where it stopped. On failure
// errno is left for the caller to report.
bool write_all(int fd, const std::string& text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

void fit_to_work_area(WindowState& state, const ScreenArea& area, int min_width, int min_height, FrameSize frame) {
  if (area.width <= 0 || area.height <= 0) return;
  // Size comes first because the place below depends on it. With an area 1366 wide at x 0, a frame
  // of 16 and a minimum of 800, a width of 1920 becomes 1350, and an x of 100 then becomes 0.
  // Where the minimum size is larger than the area, the outer max pins the window to the left and
  // top edges and lets it overhang the others.
  state.width = std::max(min_width, std::min(state.width, area.width - frame.width));
  state.height = std::max(min_height, std::min(state.height, area.height - frame.height));
  state.x = std::max(area.x, std::min(state.x, area.x + area.width - state.width - frame.width));
  state.y = std::max(area.y, std::min(state.y, area.y + area.height - state.height - frame.height));
}

std::optional<WindowState> load_window_state(const std::filesystem::path& file) {
  // A regular file only: a pipe at its name would hold the window's start until someone wrote it.
  const auto text = read_regular_file(file);
  if (!text) return std::nullopt;
  // With exceptions off, malformed text gives a discarded value, which isn't an object and so ends
  // at the next check.
  const auto record = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!record.is_object()) return std::nullopt;
  WindowState state;
  read_field(record, "width", state.width);
  read_field(record, "height", state.height);
  read_field(record, "x", state.x);
  read_field(record, "y", state.y);
  read_field(record, "prev_x", state.prev_x);
  read_field(record, "prev_y", state.prev_y);
  read_field(record, "maximized", state.maximized);
  read_field(record, "visible", state.visible);
  read_field(record, "decorated", state.decorated);
  read_field(record, "fullscreen", state.fullscreen);
  return state;
}

std::string save_window_state(const std::filesystem::path& file, const WindowState& state) {
  nlohmann::ordered_json record;
  record["width"] = state.width;
  record["height"] = state.height;
  record["x"] = state.x;
  record["y"] = state.y;
  record["prev_x"] = state.prev_x;
  record["prev_y"] = state.prev_y;
  record["maximized"] = state.maximized;
  record["visible"] = state.visible;
  record["decorated"] = state.decorated;
  record["fullscreen"] = state.fullscreen;
  const std::string text = record.dump();

  (void)make_folders(file.parent_path());
  // mkstemp fills in the X's in place. The name stays in the target's folder because rename can't
  // cross file systems.
  std::string temporary = file.string() + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return "The window state couldn't be saved: " + std::string(std::strerror(errno));
  // Synced before the rename, so that a crash can't leave the real name on a file whose content
  // never reached the disk.
  const bool written = write_all(fd, text) && ::fsync(fd) == 0;
  // Kept now because close() may change errno.
  const int write_errno = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
    // When the write went well it was the rename that failed, and errno is still its own; it is
    // read before unlink can change it.
    const int failure = written ? errno : write_errno;
    ::unlink(temporary.c_str());
    return "The window state couldn't be saved: " + std::string(std::strerror(failure));
  }
  return {};
}

}  // namespace sonvella::platform
