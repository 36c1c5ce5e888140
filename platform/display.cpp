/*
 * Decides from environment variables alone, without trying to connect to a display.
 */
#include "platform/display.h"

#include <cstdlib>
#include <string_view>

namespace sonvella::platform {

bool window_possible() {
  if (const char* headless = std::getenv("SONVELLA_HEADLESS"); headless && std::string_view(headless) == "1")
    return false;
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return value && *value;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace sonvella::platform
