// desktop.json: which server the program talks to (the service address the user chose) and the
// connection to the user's own media server. The own server's secret lives in the credential store.
#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sonvella {

class App;
struct StrictJson;

enum class OwnServerKind { subsonic, jellyfin };

struct OwnServer {
  OwnServerKind kind = OwnServerKind::subsonic;
  std::string server;
  std::string username;
  std::string user_id;    // Jellyfin's id for the user; empty for Subsonic
  std::string device_id;  // the device id shown to Jellyfin; empty for Subsonic
  bool operator==(const OwnServer&) const = default;
};

struct DesktopSettings {
  std::optional<std::string> server;  // normalised; absent while the built-in address applies
  std::optional<OwnServer> own;
  bool operator==(const DesktopSettings&) const = default;
};

// The five members in order: the file's form, and the compact answer of desktop_info and own_sign_in.
nlohmann::ordered_json write_own_server(const OwnServer& own);
// `kind`, `server` and `username` are required, `userId` and `deviceId` default to empty text;
// a member given twice (as far as `source` recorded it) fails. Failure: the reason.
std::expected<OwnServer, std::string> read_own_server(const nlohmann::json& value, const StrictJson* source = nullptr);

std::filesystem::path desktop_settings_path(const App& app);

// The stored record; a file cut short gives what its whole members hold, when they read; any other
// missing, unreadable or malformed file gives the empty record (nothing of a bad file is used).
// Never fails, never reports. Any thread.
DesktopSettings read_desktop_settings(const App& app);
// The same record from the file's text. Pure.
DesktopSettings desktop_settings_from_text(std::string_view text);

// Replaces desktop.json with the record, indented, under a temporary name; a file there that
// doesn't read is kept aside first (replace_program_file). Takes the desktop settings lock.
// Failure: the operating system's text.
std::expected<void, std::string> write_desktop_settings(const App& app, const DesktopSettings& settings);

// Under the process-wide desktop settings lock: reads the record, lets `change` edit it, writes it.
std::expected<DesktopSettings, std::string> update_desktop_settings(
    const App& app, const std::function<void(DesktopSettings&)>& change);

// Replaces the own-server connection (none removes it) and keeps the service address.
std::expected<void, std::string> set_own_server(const App& app, std::optional<OwnServer> own);

}  // namespace sonvella
