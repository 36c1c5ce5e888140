/*
 * Finds a cover picture for an audio file by file name alone and loads its bytes. The search lists
 * the file's own folder first and goes one level up only when that folder is named like a disc.
 * Reading is a separate step, which hands the size limit and the thread's stop check to the
 * platform reader.
 */
#include "apps/desktop/library/tags/folder_cover.h"

#include <array>
#include <string_view>

#include "apps/desktop/library/database/path_text.h"
#include "apps/desktop/library/tags/grouping.h"
#include "common/text.h"
#include "common/thread_stop.h"
#include "platform/regular_file.h"

namespace sonvella {
namespace {

}  // namespace

// No non-ASCII character lower-cases into these ASCII stems and extensions, so ASCII lower case
// decides exactly as full lower case would.
bool is_cover_file_name(std::string_view name) {
  // The longest names that can match, "folder.jpeg" and "folder.webp", have 6 + 1 + 4 = 11 bytes,
  // so longer ones are turned away before the lower-case copy is made.
  if (name.size() > 11) return false;
  const std::string lower_name = ascii_lower(name);
  static constexpr std::array<std::string_view, 4> stems = {"cover", "front", "album", "folder"};
  static constexpr std::array<std::string_view, 4> extensions = {"jpg", "jpeg", "png", "webp"};
  // The last dot splits the name, so "cover.old.jpg" has the stem "cover.old" and does not match.
  const auto dot = lower_name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string_view stem = std::string_view(lower_name).substr(0, dot);
  const std::string_view extension = std::string_view(lower_name).substr(dot + 1);
  bool stem_ok = false, extension_ok = false;
  for (const auto s : stems) stem_ok = stem_ok || s == stem;
  for (const auto e : extensions) extension_ok = extension_ok || e == extension;
  return stem_ok && extension_ok;
}

bool is_disc_folder_name(std::string_view name) {
  const std::string lower = unicode_lower(name);
  // The beginning is enough and no number is asked for: "Discs" passes just as "CD1" does.
  return lower.starts_with("cd") || lower.starts_with("disc") || lower.starts_with("disk");
}

namespace {

std::optional<std::filesystem::path> cover_in(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return std::nullopt;
  // A failed increment sets the iterator to the end, so an error in the middle of a listing ends
  // the loop as if nothing more were there.
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (is_cover_file_name(path_text(entries->path().filename()))) return entries->path();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> find_folder_cover(const std::filesystem::path& audio_file) {
  const auto folder = audio_file.parent_path();
  // A bare file name has no parent path, which leaves no folder to list.
  if (folder.empty()) return std::nullopt;
  if (auto cover = cover_in(folder)) return cover;
  // For /Album/CD1/01.flac this lists /Album after CD1. A relative "CD1" has no parent path to
  // list, and a root folder is its own parent, which would only repeat the first listing.
  if (is_disc_folder_name(path_text(folder.filename())) && folder.has_parent_path() && folder.parent_path() != folder)
    return cover_in(folder.parent_path());
  return std::nullopt;
}

std::optional<std::string> read_folder_cover(const std::filesystem::path& cover) {
  return platform::read_regular_file(cover, cover_file_max_bytes, stop_asked_on_this_thread);
}

}  // namespace sonvella
