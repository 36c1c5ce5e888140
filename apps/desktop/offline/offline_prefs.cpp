/*
 * Keeps the chosen folder as one JSON member and reads it back. Reading and writing share a single
 * check of the file's text, which tells a valid null (the default folder) from text that doesn't
 * read at all.
 */
#include "apps/desktop/offline/offline_prefs.h"

#include "apps/desktop/core/app.h"
#include "apps/desktop/core/program_files.h"
#include "apps/desktop/shell/settings.h"
#include "common/strict_json.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"

namespace sonvella {

std::filesystem::path prefs_path(const App& app) {
  const auto& data = app.folders().data;
  return (data.empty() ? std::filesystem::path(".") : data) / "downloads.json";
}

namespace {

// The "folder" member of the file's text: a string, or null for the Music folder's default.
std::optional<nlohmann::json> prefs_folder_member(std::string_view text) {
  const auto parsed = parse_strict_json(text);
  // A repeated key makes the whole text unreadable, as it would be unclear which value counts.
  if (parsed && parsed->duplicates.empty() && parsed->value.is_object()) {
    const auto folder = parsed->value.find("folder");
    if (folder != parsed->value.end() && (folder->is_string() || folder->is_null())) return *folder;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> prefs_folder_from_text(std::string_view text) {
  const auto folder = prefs_folder_member(text);
  // A null and an unreadable text both end as no choice here; only prefs_folder_member tells them
  // apart.
  if (folder && folder->is_string()) return folder->get<std::string>();
  return std::nullopt;
}

std::filesystem::path read_prefs(const App& app) {
  if (const auto text = read_program_file(prefs_path(app)))
    if (auto folder = prefs_folder_from_text(*text)) return std::move(*folder);
  return default_music_folder();
}

std::expected<void, std::string> write_prefs(const App& app, const std::optional<std::string>& folder) {
  nlohmann::ordered_json prefs;
  // The default is written as null rather than as its path, so it is worked out anew at each read.
  prefs["folder"] = folder ? nlohmann::ordered_json(*folder) : nlohmann::ordered_json(nullptr);
  return replace_program_file(app, prefs_path(app), prefs.dump(),
                              [](std::string_view current) { return prefs_folder_member(current).has_value(); });
}

// The root is left out of the parts, so is_absolute must be compared too, or "/a" would equal "a".
// Nothing is resolved: "a/./b" differs from "a/b".
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto components = [](const std::filesystem::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path)
      if (!part.empty() && part != "/") parts.push_back(part.string());
    return std::pair{path.is_absolute(), parts};
  };
  return components(a) == components(b);
}

}  // namespace sonvella
