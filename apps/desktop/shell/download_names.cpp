#include "apps/desktop/shell/download_names.h"

#include <fmt/format.h>

#include <cstdlib>

#include "apps/desktop/core/text.h"
#include "platform/known_folders.h"

namespace sonvella {

std::string safe_file_name(std::string_view name) {
  std::u32string cleaned;
  for (const char32_t c : decode_utf8_lossy(name)) {
    const bool forbidden = c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
                           c == '\\' || c == '|' || c < 32 || (c >= 127 && c <= 159);
    cleaned.push_back(forbidden ? U'-' : c);
  }
  // Blanks, then dots, at both ends; again until neither is left there, so that a name of only
  // blanks and dots becomes the fallback name rather than a blank.
  std::u32string_view view = cleaned;
  const auto trims = [](char32_t c) { return is_unicode_space(c) || c == U'.'; };
  while (!view.empty() && trims(view.front())) view.remove_prefix(1);
  while (!view.empty() && trims(view.back())) view.remove_suffix(1);
  if (view.size() > 180) view = view.substr(0, 180);
  return view.empty() ? "Sonvella download" : encode_utf8(view);
}

std::filesystem::path downloads_folder() {
  if (auto folder = platform::user_downloads_folder()) return *folder;
  for (const char* variable : {"HOME", "USERPROFILE"})
    if (const char* value = std::getenv(variable); value && *value) return std::filesystem::path(value) / "Downloads";
  return std::filesystem::current_path() / "Downloads";
}

std::filesystem::path unique_file_path(const std::filesystem::path& folder, std::string_view name) {
  std::filesystem::path candidate = folder / std::string(name);
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error))) return candidate;
  // A dot at the very start doesn't begin an extension.
  const auto dot = name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot > 0;
  const std::string_view stem = has_extension ? name.substr(0, dot) : name;
  const std::string_view extension = has_extension ? name.substr(dot) : std::string_view{};
  for (unsigned n = 2;; ++n) {
    candidate = folder / fmt::format("{} ({}){}", stem, n, extension);
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error))) return candidate;
  }
}

}  // namespace sonvella
