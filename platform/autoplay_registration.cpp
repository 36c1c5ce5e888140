/*
 * Reads and edits the line-based mimeapps.list, and writes or deletes the desktop entry that a
 * choice in it can name. Reading and setting the choice both walk the lines while tracking whether
 * they are inside the defaults section, and share the helpers that recognise headers and the
 * audio-CD key, so they agree on which lines count. The list and the entry change independently:
 * registering the entry does not select it, and unregistering it leaves a choice that names it in
 * the list.
 */
#include "platform/autoplay_registration.h"

#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/atomic_file.h"

namespace sonvella::platform {
namespace {

constexpr std::string_view content_type = "x-content/audio-cdda";
constexpr std::string_view defaults_section = "[Default Applications]";

std::filesystem::path mimeapps_path(const AutoplayPlaces& places) { return places.config_home / "mimeapps.list"; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// getline drops the line feed and yields no extra empty line after a final one, but a carriage
// return stays in the line, which is why trim strips it at the end.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool is_section_header(std::string_view line) { return trim(line).starts_with('['); }

// The value of `line` when it sets the audio-CD type ("key = value" with optional blanks).
std::optional<std::string_view> content_type_value(std::string_view line) {
  const auto equals = line.find('=');
  if (equals == std::string_view::npos || trim(line.substr(0, equals)) != content_type) return std::nullopt;
  // The view points into the caller's line and is valid only as long as that line.
  return trim(line.substr(equals + 1));
}

// Quotes a path for an Exec line: the quoting rules of desktop entries first (\ " ` $ escaped
// inside double quotes), then the value escaping of the file (\ doubled), and % doubled.
std::string exec_argument(std::string_view path) {
  std::string quoted = "\"";
  for (char c : path) {
    switch (c) {
      // Two layers are undone on reading, so $ is written as \\$: the value escaping reduces that
      // to \$, and the quoting rules then give $. A backslash needs four for the same reason.
      case '"': case '`': case '$': quoted += "\\\\"; quoted += c; break;
      case '\\': quoted += "\\\\\\\\"; break;
      case '%': quoted += "%%"; break;
      case '\n': quoted += "\\n"; break;
      default: quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace

std::string read_cd_autoplay_handler(const AutoplayPlaces& places) {
  const auto text = read_whole_file(mimeapps_path(places));
  if (!text) return {};
  bool in_defaults = false;
  for (const auto& line : split_lines(*text)) {
    if (is_section_header(line)) {
      in_defaults = trim(line) == defaults_section;
      continue;
    }
    if (!in_defaults) continue;
    if (auto value = content_type_value(line)) {
      // Inner semicolons stay: "a.desktop;b.desktop;" gives "a.desktop;b.desktop".
      std::string_view handler = *value;
      while (handler.ends_with(';')) handler.remove_suffix(1);
      return std::string(handler);
    }
  }
  return {};
}

std::expected<void, std::string> set_cd_autoplay_handler(const AutoplayPlaces& places, std::string_view name) {
  const auto path = mimeapps_path(places);
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  std::string text;
  if (exists) {
    auto read = read_whole_file(path);
    if (!read) return std::unexpected(std::string("Couldn't read ") + path.string());
    text = std::move(*read);
  } else if (name.empty()) {
    return {};  // nothing to remove
  }

  const std::string setting = std::string(content_type) + "=" + std::string(name);
  std::vector<std::string> lines = split_lines(text);
  std::vector<std::string> kept;
  bool in_defaults = false, section_seen = false, written = false;
  for (auto& line : lines) {
    if (is_section_header(line)) {
      // Leaving the defaults section without having met the type: add it at the section's end.
      if (in_defaults && !written && !name.empty()) {
        kept.push_back(setting);
        written = true;
      }
      in_defaults = trim(line) == defaults_section;
      section_seen = section_seen || in_defaults;
      kept.push_back(std::move(line));
      continue;
    }
    if (in_defaults && content_type_value(line)) {
      // The first match is replaced where it stands, so the setting keeps its position; with an
      // empty name the line is simply dropped.
      if (!written && !name.empty()) kept.push_back(setting);
      written = true;  // later duplicates of the key go
      continue;
    }
    kept.push_back(std::move(line));
  }
  // Leaving a defaults section adds the setting, so if it is still unwritten here, either there
  // was no such section or the last one runs to the end of the file. Appending therefore lands in
  // the right section.
  if (!name.empty() && !written) {
    if (!section_seen) {
      if (!kept.empty() && !trim(kept.back()).empty()) kept.emplace_back();
      kept.emplace_back(defaults_section);
    }
    kept.push_back(setting);
  }
  std::string out;
  // A last line that had no line feed gains one.
  for (const auto& line : kept) out += line + "\n";
  return replace_file(path, out);
}

std::filesystem::path cd_autoplay_entry_path(const AutoplayPlaces& places) {
  return places.data_home / "applications" / std::string(cd_autoplay_handler_name);
}

std::expected<void, std::string> register_cd_autoplay_entry(const AutoplayPlaces& places,
                                                            const std::filesystem::path& program) {
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Sonvella\n"
      "Comment=Rip the CD\n"
      "Exec=" + exec_argument(program.native()) + " %u\n"
      "MimeType=x-content/audio-cdda;\n"
      "NoDisplay=true\n"
      "Terminal=false\n";
  return replace_file(cd_autoplay_entry_path(places), entry);
}

std::expected<void, std::string> unregister_cd_autoplay_entry(const AutoplayPlaces& places) {
  std::error_code error;
  // For a missing file, remove returns false without setting the error, so that case succeeds.
  std::filesystem::remove(cd_autoplay_entry_path(places), error);
  if (error) return std::unexpected(error.message());
  return {};
}

}  // namespace sonvella::platform
