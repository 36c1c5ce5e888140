/*
 * Chooses where a download is saved and under what name. safe_file_name decodes the wanted name to
 * code points, replaces and trims what file names can't carry, and encodes it again;
 * downloads_folder finds the folder; unique_file_path then picks a name not yet used there.
 */
#include "apps/desktop/download_names.h"

#include <fmt/format.h>

#include <cstdlib>

#include "platform/known_folders.h"

namespace sonvella {
namespace {

// Decodes the next code point (U+FFFD for malformed bytes) and advances `i`.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  int length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > text.size()) {
    ++i;
    return 0xFFFD;
  }
  // Keeps the payload bits of the lead byte. For the bytes C3 A9, length is 2, the mask 0x7F >> 2
  // is 0x1F and c starts as 3; the loop then gives (3 << 6) | 0x29 = 0xE9, an e with an acute
  // accent.
  char32_t c = length == 1 ? byte : byte & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
    const auto continuation = static_cast<unsigned char>(text[i + k]);
    if ((continuation & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (continuation & 0x3F);
  }
  i += length;
  return c;
}

void append_utf8(std::u32string_view text, std::string& out) {
  for (char32_t c : text) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
    else if (c < 0x800) { out.push_back(static_cast<char>(0xC0 | (c >> 6))); out.push_back(static_cast<char>(0x80 | (c & 0x3F))); }
    else if (c < 0x10000) { out.push_back(static_cast<char>(0xE0 | (c >> 12))); out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F))); out.push_back(static_cast<char>(0x80 | (c & 0x3F))); }
    else { out.push_back(static_cast<char>(0xF0 | (c >> 18))); out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F))); out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F))); out.push_back(static_cast<char>(0x80 | (c & 0x3F))); }
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// Control characters and the characters Windows forbids in names each become a hyphen, so "AC/DC:
// Live." comes out as "AC-DC- Live", its last dot trimmed.
std::string safe_file_name(std::string_view name) {
  std::u32string cleaned;
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = next_code_point(name, i);
    const bool forbidden = c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
                           c == '\\' || c == '|' || c < 32 || (c >= 127 && c <= 159);
    cleaned.push_back(forbidden ? U'-' : c);
  }
  // Blanks, then dots, at both ends; again until neither is left there, so that a name of only
  // blanks and dots becomes the fallback name rather than a blank.
  std::u32string_view view = cleaned;
  const auto trims = [](char32_t c) { return is_white_space(c) || c == U'.'; };
  while (!view.empty() && trims(view.front())) view.remove_prefix(1);
  while (!view.empty() && trims(view.back())) view.remove_suffix(1);
  // Counted in code points rather than bytes, so the cut can't split a UTF-8 sequence.
  if (view.size() > 180) view = view.substr(0, 180);
  std::string out;
  append_utf8(view, out);
  return out.empty() ? "Sonvella download" : out;
}

std::filesystem::path downloads_folder() {
  if (auto folder = platform::user_downloads_folder()) return *folder;
  // Asked only when the system names no downloads folder; a variable that is set but empty is
  // passed over like one that is unset.
  for (const char* variable : {"HOME", "USERPROFILE"})
    if (const char* value = std::getenv(variable); value && *value) return std::filesystem::path(value) / "Downloads";
  return std::filesystem::current_path() / "Downloads";
}

std::filesystem::path unique_file_path(const std::filesystem::path& folder, std::string_view name) {
  std::filesystem::path candidate = folder / std::string(name);
  std::error_code error;
  // Looks at the link itself, so a link with a missing target also counts as a taken name.
  if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error))) return candidate;
  // A dot at the very start doesn't begin an extension.
  const auto dot = name.rfind('.');
  // Only the last dot counts: "song.flac" is followed by "song (2).flac", "a.tar.gz" by "a.tar
  // (2).gz", and ".hidden" has no extension and gives ".hidden (2)".
  const bool has_extension = dot != std::string_view::npos && dot > 0;
  const std::string_view stem = has_extension ? name.substr(0, dot) : name;
  const std::string_view extension = has_extension ? name.substr(dot) : std::string_view{};
  for (unsigned n = 2;; ++n) {
    candidate = folder / fmt::format("{} ({}){}", stem, n, extension);
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error))) return candidate;
  }
}

}  // namespace sonvella
