#include "apps/desktop/shell/page_settings.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include "apps/desktop/core/app.h"
#include "common/strict_json.h"
#include "common/text.h"
#include "platform/atomic_file.h"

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

// A name beside `path` that no earlier damaged copy uses: "<name>.bad-<seconds>", then "-2", "-3"…
// Caller holds page_settings_mutex, so no other writer of ours takes the name in between.
std::filesystem::path aside_name(const std::filesystem::path& path) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string base = fmt::format("{}.bad-{}", path.native(), seconds);
  std::error_code error;
  std::filesystem::path aside = base;
  for (int n = 2; std::filesystem::symlink_status(aside, error).type() != std::filesystem::file_type::not_found; ++n)
    aside = fmt::format("{}-{}", base, n);
  return aside;
}

// Caller holds page_settings_mutex. Reads the record for a change; a file that exists but doesn't
// read is moved aside first, so the change can't write over what a person might still recover.
std::expected<PageSettings, std::string> load_for_change(const std::filesystem::path& path) {
  const auto text = platform::read_whole_file(path);
  if (!text) {
    std::error_code error;
    if (std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::not_found) return {};
  } else if (auto settings = page_settings_from_text(*text)) {
    return std::move(*settings);
  }
  const auto aside = aside_name(path);
  std::error_code error;
  std::filesystem::rename(path, aside, error);
  if (error) {
    std::fprintf(stderr, "page-settings.json couldn't be read and couldn't be kept aside: %s\n",
                 error.message().c_str());
    return std::unexpected(std::string("Sonvella couldn't keep this setting: its settings file is damaged."));
  }
  std::fprintf(stderr, "page-settings.json couldn't be read; it was kept as %s\n", printable_text(aside.native()).c_str());
  return {};
}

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
  const auto text = platform::read_whole_file(page_settings_path(app));
  if (!text) return {};
  auto settings = page_settings_from_text(*text);
  return settings ? std::move(*settings) : PageSettings{};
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
  auto settings = load_for_change(path);
  if (!settings) return std::unexpected(settings.error());
  for (const auto& [key, value] : changes) {
    if (value) (*settings)[key] = *value;
    else settings->erase(key);
  }
  if (record_size(*settings) > largest_record)
    return std::unexpected(std::string("Sonvella couldn't keep this setting: its settings are too large."));
  return platform::replace_file(path, page_settings_text(*settings));
}

}  // namespace sonvella
