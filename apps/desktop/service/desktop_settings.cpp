/*
 * Reads and writes the small record in desktop.json. Reading goes from strict parsing through
 * member checks to a record, and falls back to an empty one when the checks fail. Writing builds
 * the JSON anew from the record and replaces the file while a process-wide mutex is held. Partial
 * edits go through update_desktop_settings, which keeps reading, changing and writing under one
 * hold of that mutex.
 */
#include "apps/desktop/service/desktop_settings.h"

#include <mutex>

#include "apps/desktop/core/app.h"
#include "apps/desktop/core/program_files.h"
#include "common/strict_json.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"

namespace sonvella {
namespace {

using nlohmann::json;
using Pointer = json::json_pointer;

// Taken by writers only; plain reads don't lock. It isn't recursive, so a `change` callback that
// calls write_desktop_settings, update_desktop_settings or set_own_server would lock it a second
// time on the same thread.
std::mutex desktop_settings_mutex;

std::string_view kind_text(OwnServerKind kind) { return kind == OwnServerKind::jellyfin ? "jellyfin" : "subsonic"; }

// A missing optional member reads as empty text, but a present one must be a string, so null fails
// even when the member is optional. Duplicates are found through `source`, because the parsed
// object holds one value per name; without a source that check is skipped.
std::expected<std::string, std::string> member_text(const json& object, const Pointer& at, const char* name,
                                                    bool required, const StrictJson* source) {
  if (source && source->duplicated(at, name)) return std::unexpected(std::string("duplicate field `") + name + "`");
  const auto found = object.find(name);
  if (found == object.end()) {
    if (required) return std::unexpected(std::string("missing field `") + name + "`");
    return std::string();
  }
  if (!found->is_string()) return std::unexpected(std::string("`") + name + "` isn't a string");
  return found->get<std::string>();
}

// Null and absent mean the same for both members. Any other wrong type fails the whole record
// rather than that one member. Unknown members are ignored here and so disappear at the next
// write, which puts out only `server` and `own`.
std::expected<DesktopSettings, std::string> desktop_settings_from_json(const StrictJson& parsed) {
  const json& value = parsed.value;
  if (!value.is_object()) return std::unexpected(std::string("desktop.json isn't an object"));
  // A default-made pointer names the document's root, where the duplicates of `server` and `own`
  // are looked up.
  const Pointer top;
  DesktopSettings settings;
  for (const char* name : {"server", "own"})
    if (parsed.duplicated(top, name)) return std::unexpected(std::string("duplicate field `") + name + "`");
  if (const auto server = value.find("server"); server != value.end() && !server->is_null()) {
    if (!server->is_string()) return std::unexpected(std::string("`server` isn't a string"));
    settings.server = server->get<std::string>();
  }
  if (const auto own = value.find("own"); own != value.end() && !own->is_null()) {
    auto record = read_own_server(*own, &parsed);
    if (!record) return std::unexpected(record.error());
    settings.own = std::move(*record);
  }
  return settings;
}

// Caller holds desktop_settings_mutex.
std::expected<void, std::string> write_locked(const App& app, const DesktopSettings& settings) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["server"] = settings.server ? nlohmann::ordered_json(*settings.server) : nlohmann::ordered_json(nullptr);
  out["own"] = settings.own ? write_own_server(*settings.own) : nlohmann::ordered_json(nullptr);
  // The replace handler puts a substitute character for invalid UTF-8, where the default handler
  // would throw. The test passed along parses strictly and without salvage, so a file cut short
  // counts as unreadable here even if desktop_settings_from_text can still get members from it.
  return replace_program_file(app, desktop_settings_path(app), out.dump(2, ' ', false, json::error_handler_t::replace),
                              [](std::string_view current) {
                                const auto parsed = parse_strict_json(current);
                                return parsed && desktop_settings_from_json(*parsed).has_value();
                              });
}

}  // namespace

nlohmann::ordered_json write_own_server(const OwnServer& own) {
  return nlohmann::ordered_json{{"kind", kind_text(own.kind)}, {"server", own.server}, {"username", own.username},
                                {"userId", own.user_id}, {"deviceId", own.device_id}};
}

std::expected<OwnServer, std::string> read_own_server(const nlohmann::json& value, const StrictJson* source) {
  if (!value.is_object()) return std::unexpected(std::string("`own` isn't an object"));
  // Duplicates are looked up under this fixed place, so when a `source` is given, `value` must be
  // its top-level `own` member.
  const Pointer at = Pointer("/own");
  auto kind = member_text(value, at, "kind", true, source);
  if (!kind) return std::unexpected(kind.error());
  OwnServer own;
  if (*kind == "jellyfin") own.kind = OwnServerKind::jellyfin;
  else if (*kind == "subsonic") own.kind = OwnServerKind::subsonic;
  else return std::unexpected("unknown variant `" + *kind + "`, expected `subsonic` or `jellyfin`");
  std::string* texts[] = {&own.server, &own.username, &own.user_id, &own.device_id};
  const char* names[] = {"server", "username", "userId", "deviceId"};
  // The two arrays run in step: indexes 0 and 1, server and username, are required, and the two
  // ids after them may be missing.
  for (std::size_t i = 0; i < 4; ++i) {
    auto text = member_text(value, at, names[i], i < 2, source);
    if (!text) return std::unexpected(text.error());
    *texts[i] = std::move(*text);
  }
  return own;
}

std::filesystem::path desktop_settings_path(const App& app) {
  const auto& folder = app.folders().data;
  return (folder.empty() ? std::filesystem::path(".") : folder) / "desktop.json";
}

DesktopSettings desktop_settings_from_text(std::string_view text) {
  // A file cut short still holds its first members whole.
  auto parsed = parse_strict_json(text);
  if (!parsed) {
    auto salvaged = salvage_cut_json(text);
    if (!salvaged) return {};
    parsed = std::move(*salvaged);
  }
  // Salvaged text passes the same checks as a whole file. If the cut leaves `own` without its
  // kind, the result is the empty record, without the server too.
  auto settings = desktop_settings_from_json(*parsed);
  return settings ? std::move(*settings) : DesktopSettings{};
}

DesktopSettings read_desktop_settings(const App& app) {
  const auto text = read_program_file(desktop_settings_path(app));
  return text ? desktop_settings_from_text(*text) : DesktopSettings{};
}

// Overwrites both members, so a record read earlier would undo changes made since; to change one
// member, use update_desktop_settings.
std::expected<void, std::string> write_desktop_settings(const App& app, const DesktopSettings& settings) {
  std::lock_guard lock(desktop_settings_mutex);
  return write_locked(app, settings);
}

std::expected<DesktopSettings, std::string> update_desktop_settings(
    const App& app, const std::function<void(DesktopSettings&)>& change) {
  std::lock_guard lock(desktop_settings_mutex);
  // Read after locking, so two updates at once can't overwrite each other's change. A file that
  // can't be read gives the empty record, and `change` then starts from that.
  DesktopSettings settings = read_desktop_settings(app);
  change(settings);
  if (auto written = write_locked(app, settings); !written) return std::unexpected(written.error());
  return settings;
}

std::expected<void, std::string> set_own_server(const App& app, std::optional<OwnServer> own) {
  // Moving out of the captured `own` works because the change is run once, before this call
  // returns.
  auto updated = update_desktop_settings(app, [&own](DesktopSettings& settings) { settings.own = std::move(own); });
  if (!updated) return std::unexpected(updated.error());
  return {};
}

}  // namespace sonvella
