/*
 * Decides which shell commands the page may call and carries out the ones it uses. A call is first
 * put to refuse_plugin_call, which looks its name up in the sorted grant table, then checks the
 * window header and the grant's scope; the command functions rely on that and don't consult the
 * table again. They are registered by add_plugin_commands and read their arguments from the call's
 * JSON payload. The full-screen pair share one MainWindow record held by App, which
 * set_main_window_full_screen fills and clears.
 */
#include "apps/desktop/shell/plugin_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

#include "apps/desktop/core/app.h"
#include "apps/desktop/core/commands/command_table.h"
#include "apps/desktop/shell/app_context.h"
#include "common/version.h"
#include "platform/full_screen.h"
#include "platform/shell_calls.h"

namespace sonvella {
namespace {

// What is checked of a granted call beyond its name and window. Only opener_urls leads to a test
// in refuse_outside_scope; any_path limits nothing.
enum class Scope { none, any_path, opener_urls };

struct Grant {
  std::string_view key;
  Scope scope = Scope::none;
};

// What the page may reach of the shell: the core's default sets (events, the app's and the
// windows' queries, paths, images, menus, trays, resources, web views) and the few extra grants the
// page needs (full screen, the open dialog, the opener). The dialog's save and message boxes, the
// other window setters, the updater's and the window state's commands are absent on purpose.
constexpr auto granted = std::to_array<Grant>({
    {"plugin:app|bundle_type"},
    {"plugin:app|identifier"},
    {"plugin:app|register_listener"},
    {"plugin:app|remove_listener"},
    {"plugin:app|supports_multiple_windows"},
    {"plugin:app|tauri_version"},
    {"plugin:app|version"},
    {"plugin:dialog|open"},
    {"plugin:event|emit"},
    {"plugin:event|emit_to"},
    {"plugin:event|listen"},
    {"plugin:event|unlisten"},
    {"plugin:image|from_bytes"},
    {"plugin:image|from_path"},
    {"plugin:image|new"},
    {"plugin:image|rgba"},
    {"plugin:image|size"},
    {"plugin:menu|append"},
    {"plugin:menu|create_default"},
    {"plugin:menu|get"},
    {"plugin:menu|insert"},
    {"plugin:menu|items"},
    {"plugin:menu|new"},
    {"plugin:menu|popup"},
    {"plugin:menu|prepend"},
    {"plugin:menu|remove"},
    {"plugin:menu|remove_at"},
    {"plugin:menu|set_as_app_menu"},
    {"plugin:menu|set_as_window_menu"},
    {"plugin:menu|set_checked"},
    {"plugin:menu|set_enabled"},
    {"plugin:menu|set_icon"},
    {"plugin:menu|set_text"},
    {"plugin:menu|text"},
    {"plugin:opener|open_path", Scope::any_path},
    {"plugin:opener|open_url", Scope::opener_urls},
    {"plugin:opener|reveal_item_in_dir"},
    {"plugin:path|basename"},
    {"plugin:path|dirname"},
    {"plugin:path|extname"},
    {"plugin:path|is_absolute"},
    {"plugin:path|join"},
    {"plugin:path|normalize"},
    {"plugin:path|resolve"},
    {"plugin:path|resolve_directory"},
    {"plugin:resources|close"},
    {"plugin:tray|get_by_id"},
    {"plugin:tray|new"},
    {"plugin:tray|remove_by_id"},
    {"plugin:tray|set_icon"},
    {"plugin:tray|set_menu"},
    {"plugin:tray|set_show_menu_on_left_click"},
    {"plugin:tray|set_title"},
    {"plugin:tray|set_tooltip"},
    {"plugin:tray|set_visible"},
    {"plugin:webview|get_all_webviews"},
    {"plugin:webview|internal_toggle_devtools"},
    {"plugin:webview|webview_position"},
    {"plugin:webview|webview_size"},
    {"plugin:window|available_monitors"},
    {"plugin:window|current_monitor"},
    {"plugin:window|cursor_position"},
    {"plugin:window|get_all_windows"},
    {"plugin:window|inner_position"},
    {"plugin:window|inner_size"},
    {"plugin:window|is_decorated"},
    {"plugin:window|is_focused"},
    {"plugin:window|is_fullscreen"},
    {"plugin:window|is_maximized"},
    {"plugin:window|is_minimized"},
    {"plugin:window|is_resizable"},
    {"plugin:window|is_visible"},
    {"plugin:window|monitor_from_point"},
    {"plugin:window|outer_position"},
    {"plugin:window|outer_size"},
    {"plugin:window|primary_monitor"},
    {"plugin:window|scale_factor"},
    {"plugin:window|set_fullscreen"},
    {"plugin:window|theme"},
    {"plugin:window|title"},
});

// find_grant could miss a row that stands out of order and so refuse a granted command; a
// misplaced row stops the build instead. The order is by bytes: `remove` comes before `remove_at`.
static_assert(std::ranges::is_sorted(granted, {}, &Grant::key), "kept in order for the binary search");

// The opener's global scope: addresses the system may open for the page.
constexpr std::array<std::string_view, 4> opener_url_patterns = {"mailto:", "tel:", "http://", "https://"};

// The search ends at the first key not less than the one asked for, which may be another command:
// `plugin:app|name` lands on `plugin:app|register_listener`. The equality test turns that into
// null.
const Grant* find_grant(std::string_view key) {
  const auto found = std::ranges::lower_bound(granted, key, {}, &Grant::key);
  return found != granted.end() && found->key == key ? &*found : nullptr;
}

// Null means the payload isn't JSON, isn't an object or lacks the key. A member given as JSON null
// comes back as a pointer to that null, so callers test for it themselves. The pointer is into the
// call's payload and lasts no longer than it.
const nlohmann::json* argument(const CommandCall& call, std::string_view key) {
  const auto* arguments = std::get_if<nlohmann::json>(&call.payload);
  if (!arguments || !arguments->is_object()) return nullptr;
  const auto member = arguments->find(key);
  return member == arguments->end() ? nullptr : &*member;
}

std::optional<std::string> refuse_outside_scope(const CommandCall& call, Scope scope) {
  if (scope != Scope::opener_urls) return std::nullopt;  // open_path's scope is every path
  const auto* url = argument(call, "url");
  if (!url || !url->is_string()) return std::nullopt;  // the command itself names what is missing
  const auto& text = url->get_ref<const std::string&>();
  for (std::string_view pattern : opener_url_patterns)
    if (text.size() > pattern.size() && text.starts_with(pattern)) return std::nullopt;
  return fmt::format("{} isn't allowed for that address: Sonvella opens only mailto:, tel:, http:// and https:// addresses",
                     call.name);
}

struct MainWindow {
  platform::FullScreen* full_screen = nullptr;  // main loop thread only
};

// Makes the record on first use, so that the commands find one even before
// set_main_window_full_screen has run; its pointer is then null.
std::shared_ptr<MainWindow> main_window(App& app) {
  if (auto window = app.state<MainWindow>()) return window;
  app.manage(std::make_shared<MainWindow>());
  return app.state<MainWindow>();
}

// Takes one path as text or several as an array: "/a" gives one path, ["/a", "/b"] two. One entry
// that isn't text fails the whole list, before the caller has acted on any path.
std::expected<std::vector<std::filesystem::path>, std::string> read_paths(const CommandCall& call) {
  const auto* paths = argument(call, "paths");
  if (!paths) return std::unexpected(fmt::format("command {} missing required key paths", call.name));
  std::vector<std::filesystem::path> read;
  if (paths->is_string()) read.emplace_back(paths->get<std::string>());
  if (paths->is_array())
    for (const auto& path : *paths) {
      if (!path.is_string()) return std::unexpected(invalid_args_text(call, "paths", "a list of paths"));
      read.emplace_back(path.get<std::string>());
    }
  // An empty array ends here, and so does a value that is neither text nor an array, such as a
  // number.
  if (read.empty()) return std::unexpected(invalid_args_text(call, "paths", "a list of paths"));
  return read;
}

// The page may name a program to open with; the system's own choice is the only one Sonvella uses,
// so that no page can start a program of its choosing.
std::optional<std::string> refuse_other_program(const CommandCall& call) {
  // Leaving `with` out and giving null both mean the system's choice. Any other value is refused,
  // even empty text.
  const auto* with = argument(call, "with");
  if (!with || with->is_null()) return std::nullopt;
  return std::string("Sonvella opens things only with the program the system chooses");
}

CommandResult app_version_command(App&, const CommandCall&) { return nlohmann::ordered_json(std::string(app_version)); }
CommandResult app_identifier_command(App&, const CommandCall&) {
  return nlohmann::ordered_json(std::string(app_identifier));
}

CommandResult set_fullscreen_command(App& app, const CommandCall& call) {
  auto on = read_command_arg<bool>(call, "value");
  if (!on) return std::unexpected(on.error());
  if (auto* screen = main_window(app)->full_screen) {
    if (auto done = screen->set_full_screen(*on); !done) return std::unexpected(done.error());
    return {};
  }
  // Without a window the request still goes into the shell calls file, when there is one, and the
  // call then fails all the same.
  if (auto file = platform::shell_calls_file()) platform::record_shell_call(*file, {{"call", "set_fullscreen"}, {"value", *on}});
  return std::unexpected(std::string("There's no window to fill the screen with"));
}

// With no window the answer is false rather than an error.
CommandResult is_fullscreen_command(App& app, const CommandCall&) {
  auto* screen = main_window(app)->full_screen;
  return nlohmann::ordered_json(screen && screen->is_full_screen());
}

// {options: {directory, multiple, defaultPath, title}} → the chosen path, the chosen paths when
// `multiple`, or null when cancelled.
CommandResult dialog_open_command(App& app, const CommandCall& call) {
  platform::OpenDialogOptions options;
  if (const auto* given = argument(call, "options"); given && given->is_object()) {
    // A missing option and one of the wrong type read alike, as empty text here and as false in
    // `flag`: `multiple: "true"` asks for a single path.
    const auto text = [&](const char* key) {
      const auto member = given->find(key);
      return member != given->end() && member->is_string() ? member->get<std::string>() : std::string();
    };
    const auto flag = [&](const char* key) {
      const auto member = given->find(key);
      return member != given->end() && member->is_boolean() && member->get<bool>();
    };
    options.title = text("title");
    options.directory = flag("directory");
    options.multiple = flag("multiple");
    options.start_folder = text("defaultPath");
  }
  const auto chosen = app.dialogs().open(options);
  if (!chosen) return {};
  // front() relies on a choice holding at least one path. The shape follows what was asked for,
  // not how many were picked: with `multiple`, one path still comes back as an array.
  if (!options.multiple) return nlohmann::ordered_json(chosen->front().string());
  auto list = nlohmann::ordered_json::array();
  for (const auto& path : *chosen) list.push_back(path.string());
  return list;
}

// The address's scheme isn't tested here. That is the opener_urls scope's work in
// refuse_plugin_call, so this must run only after that check has let the call through.
CommandResult open_url_command(App& app, const CommandCall& call) {
  auto url = read_command_arg<std::string>(call, "url");
  if (!url) return std::unexpected(url.error());
  if (auto refused = refuse_other_program(call)) return std::unexpected(*refused);
  if (!app.opener().open_url(*url)) return std::unexpected(std::string("The browser couldn't be opened"));
  return {};
}

CommandResult open_path_command(App& app, const CommandCall& call) {
  auto path = read_command_arg<std::string>(call, "path");
  if (!path) return std::unexpected(path.error());
  if (auto refused = refuse_other_program(call)) return std::unexpected(*refused);
  std::error_code error;
  // The error_code form doesn't throw: a path that can't be examined, for instance for lack of
  // rights, also counts as gone.
  if (!std::filesystem::exists(*path, error)) return std::unexpected(fmt::format("{} isn't there any more", *path));
  if (!app.opener().open_path(*path)) return std::unexpected(fmt::format("{} couldn't be opened", *path));
  return {};
}

// Shows the paths in the order given and stops at the first failure. With three paths and the
// second missing, the first has already been shown and the third isn't tried.
CommandResult reveal_item_in_dir_command(App& app, const CommandCall& call) {
  auto paths = read_paths(call);
  if (!paths) return std::unexpected(paths.error());
  for (const auto& path : *paths) {
    std::error_code error;
    if (!std::filesystem::exists(path, error))
      return std::unexpected(fmt::format("{} isn't there any more", path.string()));
    if (!app.opener().reveal(path))
      return std::unexpected(fmt::format("The file manager couldn't show {}", path.string()));
  }
  return {};
}

}  // namespace

bool is_plugin_command(std::string_view name) { return name.starts_with("plugin:"); }

// The name is looked up first because the scope tested last comes from the row found. A plugin
// name without a row is refused even if a command is registered under it, so a new command needs a
// row as well as its line in add_plugin_commands.
std::optional<std::string> refuse_plugin_call(const CommandCall& call) {
  if (!is_plugin_command(call.name)) return std::nullopt;
  const Grant* grant = find_grant(call.name);
  if (!grant) return fmt::format("{} isn't allowed: Sonvella's page can't call it", call.name);
  if (call.header(window_label_header) != "main")
    return fmt::format("{} isn't allowed: only Sonvella's main window may call it", call.name);
  return refuse_outside_scope(call, grant->scope);
}

void add_plugin_commands(CommandTable& table) {
  table.add({"plugin:app|version", CommandForm::inline_body, app_version_command});
  table.add({"plugin:app|identifier", CommandForm::inline_body, app_identifier_command});
  // Both full-screen commands use the pointer that belongs to the main loop thread, so they can't
  // take the task form used below, which runs off that loop.
  table.add({"plugin:window|set_fullscreen", CommandForm::sync, set_fullscreen_command});
  table.add({"plugin:window|is_fullscreen", CommandForm::sync, is_fullscreen_command});
  // The chooser and the file manager's answer may take a while: off the main loop.
  table.add({"plugin:dialog|open", CommandForm::task, dialog_open_command});
  table.add({"plugin:opener|open_url", CommandForm::task, open_url_command});
  table.add({"plugin:opener|open_path", CommandForm::task, open_path_command});
  table.add({"plugin:opener|reveal_item_in_dir", CommandForm::task, reveal_item_in_dir_command});
}

// Keeps the bare pointer without owning it. The caller must pass null before the object is
// destroyed, or the full-screen commands would go on using it.
void set_main_window_full_screen(App& app, platform::FullScreen* full_screen) {
  main_window(app)->full_screen = full_screen;
}

}  // namespace sonvella
