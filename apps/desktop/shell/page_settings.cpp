#include "apps/desktop/shell/page_settings.h"

#include <mutex>

#include "apps/desktop/core/app.h"
#include "apps/desktop/core/program_files.h"
#include "common/strict_json.h"
#include "platform/regular_file.h"

namespace sonvella {
namespace {

using nlohmann::json;

std::mutex page_settings_mutex;

// A key is one of the page's names ("sonvella.volume"), never text of any length; the whole record
// stays small enough to carry in every entry page (the saved queue and the upload hashes are the
// large ones, well under a megabyte each).
constexpr std::size_t longest_key = 200;
constexpr std::size_t largest_record = std::size_t{8} << 20;

std::size_t record_size(const PageSettings& settings) {
  std::size_t size = 0;
  for (const auto& [key, value] : settings) size += key.size() + value.size();
  return size;
}

// Tells whether a file's text reads as the record, for keeping a damaged one aside.
bool reads_as_page_settings(std::string_view text) { return page_settings_from_text(text).has_value(); }

}  // namespace

std::filesystem::path page_settings_path(const App& app) {
  const auto& folder = app.folders().data;
  return (folder.empty() ? std::filesystem::path(".") : folder) / "page-settings.json";
}

std::expected<PageSettings, std::string> page_settings_from_text(std::string_view text) {
  auto parsed = parse_strict_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->value.is_object()) return std::unexpected(std::string("the settings aren't an object"));
  if (!parsed->duplicates.empty()) return std::unexpected("duplicate key `" + parsed->duplicates.begin()->second + "`");
  PageSettings settings;
  for (const auto& [key, value] : parsed->value.items()) {
    if (!value.is_string()) return std::unexpected("`" + key + "` isn't text");
    settings.emplace(key, value.get<std::string>());
  }
  return settings;
}

PageSettings load_page_settings(const App& app) {
  const auto text = read_program_file(page_settings_path(app));
  if (!text) return {};
  if (auto settings = page_settings_from_text(*text)) return std::move(*settings);
  // A file cut short still holds its first members whole.
  if (const auto salvaged = salvage_cut_json(*text); salvaged && salvaged->value.is_object()) {
    PageSettings settings;
    for (const auto& [key, value] : salvaged->value.items())
      if (value.is_string()) settings.emplace(key, value.get<std::string>());
    return settings;
  }
  return {};
}

std::string page_settings_text(const PageSettings& settings) {
  return json(settings).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::expected<PageSettingChanges, std::string> page_setting_changes_from_json(const json& value) {
  if (!value.is_object()) return std::unexpected(std::string("the changes aren't an object"));
  PageSettingChanges changes;
  for (const auto& [key, text] : value.items()) {
    if (key.empty() || key.size() > longest_key) return std::unexpected(std::string("a key is empty or too long"));
    if (text.is_null()) changes.emplace(key, std::nullopt);
    else if (text.is_string()) changes.emplace(key, text.get<std::string>());
    else return std::unexpected("`" + key + "` isn't text or null");
  }
  return changes;
}

std::expected<void, std::string> change_page_settings(const App& app, const PageSettingChanges& changes) {
  const auto path = page_settings_path(app);
  std::lock_guard lock(page_settings_mutex);
  // A damaged file is kept aside before the change is written (replace_program_file), and what it
  // still held whole carries over.
  auto settings = load_page_settings(app);
  for (const auto& [key, value] : changes) {
    if (value) settings[key] = *value;
    else settings.erase(key);
  }
  if (record_size(settings) > largest_record)
    return std::unexpected(std::string("Sonvella couldn't keep this setting: its settings are too large."));
  return replace_program_file(app, path, page_settings_text(settings), reads_as_page_settings);
}

}  // namespace sonvella
