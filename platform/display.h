// Whether a graphical display is there to open a window on.
#pragma once

namespace sonvella::platform {

// False without DISPLAY and WAYLAND_DISPLAY, or when SONVELLA_HEADLESS=1.
bool window_possible();

}  // namespace sonvella::platform
