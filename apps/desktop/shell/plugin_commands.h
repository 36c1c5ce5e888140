// The shell's plugin commands ("plugin:" + plugin + "|" + command) as the page may call them: the
// resolved table of what is granted, bound to the main window, with the opener's scopes; the check
// every plugin call passes before it runs; and the granted commands the page uses.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "common/command_call.h"

namespace sonvella {

class App;
class CommandTable;
namespace platform {
class FullScreen;
}

// The header the page's own top-level document sends with its calls: "main", the one window.
inline constexpr std::string_view window_label_header = "x-sonvella-window";

// True for a name of the plugin form ("plugin:...").
bool is_plugin_command(std::string_view name);

// The shell's refusal text for a plugin call the table doesn't allow (not granted, not from the
// main window, or an argument outside the command's scope); none when the call may run. Calls of
// the program's own commands always pass. Any thread; takes no lock.
std::optional<std::string> refuse_plugin_call(const CommandCall& call);

// Adds the granted plugin commands the page uses: the app's version, full screen, the open dialog
// and the opener's three.
void add_plugin_commands(CommandTable& table);

// The main window's full screen, once the window exists; null before and after it, and without one
// (the full-screen commands then fail). Main loop thread only.
void set_main_window_full_screen(App& app, platform::FullScreen* full_screen);

}  // namespace sonvella
