/*
 * Parts the file's path below the music folder into names, guesses artist, album, year and disc
 * from the folders and title and numbers from the file name, then lets the tags win field by
 * field. The order is fixed: `read_folder_names` runs first because `title_candidate` compares the
 * file name with its result and may fill in an artist and album the folders lack, so `names` is
 * final only after both. The helpers work on text alone; disk access happens in `read_track_file`,
 * through the tag reader and the cover search. A failed tag read ends up in `error` and the names
 * still fill the record.
 */
#include "apps/desktop/library/tags/track_file.h"

#include <vector>

#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/database/path_text.h"
#include "apps/desktop/library/tags/folder_cover.h"
#include "apps/desktop/library/tags/grouping.h"
#include "apps/desktop/library/tags/tag_reader.h"
#include "common/text.h"

namespace sonvella {
namespace {

bool is_four_digits(std::string_view text) {
  return text.size() == 4 && is_ascii_digit(text[0]) && is_ascii_digit(text[1]) && is_ascii_digit(text[2]) && is_ascii_digit(text[3]);
}

// Checks nothing: the caller must know that the first four bytes are digits. Longer text is fine,
// so "1999 - Album" gives 1999.
std::int64_t four_digit_value(std::string_view text) {
  return (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
}

// A tag's value, trimmed, when something is left.
std::optional<std::string> present(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const auto trimmed = trim_unicode_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Drops only the empty string; unlike `present`, it trims nothing.
std::optional<std::string> non_empty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

// 'CD 2', 'Disc 1', 'disk02', 'cd1' give their number; 'CD 100', 'Disc One', 'CD1 Bonus' none.
std::optional<std::int64_t> disc_folder_number(const std::string& name) {
  const std::string lower = unicode_lower(name);
  std::string_view rest;
  // The prefix alone proves nothing: "Discovery" gets this far, but its rest "overy" fails the
  // digit test below, so it stays an album name.
  if (lower.starts_with("disc") || lower.starts_with("disk")) rest = std::string_view(lower).substr(4);
  else if (lower.starts_with("cd")) rest = std::string_view(lower).substr(2);
  else return std::nullopt;
  // Both views point into `lower`, which lets the next test compare their ends: "cd 2 " with a
  // trailing space ends later than its trimmed text and gives none.
  const auto trimmed = trim_unicode_space(rest);
  // Leading white space only: what is left must be exactly one or two digits.
  if (!trimmed.empty() && trimmed.data() + trimmed.size() != rest.data() + rest.size()) return std::nullopt;
  if (trimmed.empty() || trimmed.size() > 2 || !is_ascii_digit(trimmed[0]) || (trimmed.size() == 2 && !is_ascii_digit(trimmed[1])))
    return std::nullopt;
  std::int64_t number = 0;
  for (char c : trimmed) number = number * 10 + (c - '0');
  return number;
}

struct FolderNames {
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::int64_t> year;
  std::optional<std::int64_t> disc;
};

// "Album (1999)" or "Album [1999]" (the brackets need not match).
bool take_bracketed_year(std::string& album, std::optional<std::int64_t>& year) {
  const std::size_t n = album.size();
  // Six bytes are the least, "(1999)", and keep the indexes below in range. In "Album (1999)" n is
  // 12: the brackets stand at 6 and 11, the digits at 7 to 10. "(1999)" alone gives the year and
  // an empty album, which `read_track_file` passes over.
  if (n < 6) return false;
  if (album[n - 1] != ')' && album[n - 1] != ']') return false;
  if (album[n - 6] != '(' && album[n - 6] != '[') return false;
  const std::string_view digits = std::string_view(album).substr(n - 5, 4);
  if (!is_four_digits(digits)) return false;
  year = four_digit_value(digits);
  album = std::string(trim_unicode_space(std::string_view(album).substr(0, n - 6)));
  return true;
}

// "1999 - Album", "1999. Album" or "1999 – Album".
bool take_leading_year(std::string& album, std::optional<std::int64_t>& year) {
  // The fifth byte must exist and be no digit, so an album named "1999" keeps its name and "19990
  // - Album" isn't cut into a year.
  if (album.size() < 5 || !is_four_digits(std::string_view(album).substr(0, 4)) || is_ascii_digit(album[4])) return false;
  std::string_view rest = std::string_view(album).substr(4);
  const auto trimmed = trim_unicode_space(rest);
  // The pointer difference is the number of leading white space bytes; it is taken only when some
  // text is left.
  rest = trimmed.empty() ? std::string_view{} : rest.substr(static_cast<std::size_t>(trimmed.data() - rest.data()));
  // One separator is required, so "1999 Album" stays whole. The en dash takes three bytes in
  // UTF-8, hence the longer cut.
  if (rest.starts_with("-") || rest.starts_with(".")) rest.remove_prefix(1);
  else if (rest.starts_with("\u2013")) rest.remove_prefix(3);
  else return false;
  const auto name = trim_unicode_space(rest);
  if (name.empty()) return false;
  // The year must be taken before `album` is replaced. `name` points into `album`, so its text is
  // copied out before the assignment.
  year = four_digit_value(album);
  album = std::string(name);
  return true;
}

// Expects the folders outermost first and takes a copy, as it drops the disc folder. {"Artist",
// "Album (1999)", "CD 2"} gives disc 2, then album "Album", year 1999 and artist "Artist". A lone
// "CD 2" gives the disc and nothing else.
FolderNames read_folder_names(std::vector<std::string> folders) {
  FolderNames names;
  if (!folders.empty()) {
    if (auto disc = disc_folder_number(folders.back())) {
      names.disc = disc;
      folders.pop_back();
    }
  }
  if (folders.empty()) return names;
  const std::string& album_folder = folders.back();
  std::optional<std::string> parent = folders.size() > 1 ? std::optional(folders[folders.size() - 2]) : std::nullopt;
  std::string album = album_folder;
  std::optional<std::string> split_artist;
  if (auto split = split_artist_title(album_folder)) {
    const auto left = std::string(trim_unicode_space(split->first));
    // A left part of four digits is a year, left for `take_leading_year`. Under a parent folder
    // the split counts only when its left part is the parent's name again, as in "Artist/Artist -
    // Album"; otherwise the dash belongs to the album's name.
    if (!is_four_digits(left) && (!parent || same_text_folded(*parent, left))) {
      split_artist = left;
      album = std::string(trim_unicode_space(split->second));
      parent.reset();
    }
  }
  // The bracketed year goes first and ends the search: "1999 - Album (2005)" gives 2005 and keeps
  // "1999 - Album" as the album.
  if (!take_bracketed_year(album, names.year)) take_leading_year(album, names.year);
  names.album = album;
  names.artist = parent ? parent : split_artist;
  return names;
}

struct NameNumbers {
  std::optional<std::string> title;
  std::optional<std::int64_t> track;
  std::optional<std::int64_t> disc;
};

// The title candidate of the file name's stem, with the folder names it may fill in.
std::string title_candidate(const std::string& stem, FolderNames& folder) {
  const auto matches = [&](const std::string& text) {
    return (folder.artist && same_text_folded(text, *folder.artist)) ||
           (folder.album && same_text_folded(text, *folder.album));
  };
  const auto split = split_artist_title(stem);
  if (!split) return stem;
  const auto& [a, b] = *split;
  // A leading part is cut off only when it repeats a folder name and a number follows; otherwise
  // it may belong to the title, and the whole stem is kept.
  if (has_number_prefix(b) && matches(a)) return b;
  const auto second = split_artist_title(b);
  if (!second || !has_number_prefix(second->second) || is_four_digits(trim_unicode_space(a))) return stem;
  const auto& [c, d] = *second;
  // With no names from the folders, a stem such as "Artist - Album - 01 Title" supplies both. This
  // changes the caller's `FolderNames`, which later serve as fallbacks for the tags.
  if (!folder.artist && !folder.album) {
    folder.artist = std::string(trim_unicode_space(a));
    folder.album = std::string(trim_unicode_space(c));
    return d;
  }
  return matches(a) && matches(c) ? d : stem;
}

NameNumbers read_name_numbers(const std::string& candidate) {
  // Disc and track together are tried before a lone number, so a name both parsers accept keeps
  // its disc. With neither, the whole trimmed text is the title, or none when it is blank.
  if (auto parsed = disc_track_prefix(candidate)) return {parsed->rest, parsed->track, parsed->disc};
  if (auto parsed = leading_track_number(candidate)) return {parsed->rest, parsed->number, std::nullopt};
  return {non_empty(std::string(trim_unicode_space(candidate))), std::nullopt, std::nullopt};
}

// The rest of `file`'s path below `folder` where it is plain: valid UTF-8, with no empty part, as
// a listing of the folder gives it. Then it is already the text the parts would join to.
std::optional<std::string_view> plain_rest_below(std::string_view folder, std::string_view file) {
  while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
  if (folder.empty() || folder.find("//") != std::string_view::npos) return std::nullopt;
  // For "/music" the rest starts at 7, past the slash; "/" already ends in its slash, so there it
  // starts at 1. Testing for that slash keeps "/music2/a.flac" from counting as below "/music".
  const std::size_t start = folder == "/" ? 1 : folder.size() + 1;
  if (file.size() <= start || !file.starts_with(folder) || file[start - 1] != '/') return std::nullopt;
  const auto rest = file.substr(start);
  if (rest.starts_with('/') || rest.ends_with('/') || rest.find("//") != std::string_view::npos ||
      !is_valid_utf8(rest))
    return std::nullopt;
  // A view into `file`'s own text, good only as long as that lives.
  return rest;
}

}  // namespace

std::string relative_path_text(const std::filesystem::path& folder, const std::filesystem::path& file) {
  // A scan asks for every file it reads: the usual case goes without splitting either path.
  if (const auto rest = plain_rest_below(folder.native(), file.native())) return std::string(*rest);
  std::vector<std::filesystem::path> folder_parts, file_parts;
  // A path ending in "/" yields an empty last part; dropping it lets "/music/" match the files
  // below it.
  for (const auto& part : folder)
    if (!part.empty()) folder_parts.push_back(part);
  for (const auto& part : file)
    if (!part.empty()) file_parts.push_back(part);
  std::size_t start = 0;
  // The size test comes first because `std::equal` would read past the end of a shorter file path.
  // Without a match `start` stays 0 and the whole path is joined.
  if (folder_parts.size() <= file_parts.size() &&
      std::equal(folder_parts.begin(), folder_parts.end(), file_parts.begin()))
    start = folder_parts.size();
  std::string rel;
  for (std::size_t i = start; i < file_parts.size(); ++i) {
    if (i > start) rel += '/';
    // The root of a path that isn't below the folder joins as an empty part: "/a/b" stays "/a/b".
    if (file_parts[i] != "/") rel += path_text(file_parts[i]);
  }
  return rel;
}

TrackRecord read_track_file(const std::filesystem::path& folder, const AudioFile& file,
                            std::optional<bool> cover_beside) {
  expect_library_lock_free();
  TrackRecord record;
  const std::filesystem::path file_path(file.path);
  // The key of the row: the track's id is made from this text and a rescan finds the row by it, so
  // a file must give the same text each time.
  record.path = stored_path_text(file.path);
  record.folder = path_text(folder);
  record.rel = relative_path_text(folder, file_path);
  record.size = file.size;
  record.mtime = file.mtime;
  record.placeholder = file.placeholder;
  record.suffix = file_extension_lower(file_path.filename().native());

  // Stays at its defaults for a placeholder or a failed read, and each field below then falls
  // back.
  TrackTags tags;
  if (!file.placeholder) {
    auto read = read_tags(file_path);
    if (read) tags = std::move(*read);
    else record.error = read.error();
  }

  // On POSIX a backslash is part of a name, so only "/" separates the parts of `rel`.
  std::vector<std::string> folders = path_parts(record.rel, "/");
  std::string file_name = folders.empty() ? std::string() : folders.back();
  if (!folders.empty()) folders.pop_back();
  FolderNames names = read_folder_names(folders);
  // Only the last dot counts: "a.b.flac" has the stem "a.b", while ".flac" has an empty one and
  // ends as "Untitled" without a title tag.
  const auto dot = file_name.rfind('.');
  const std::string stem = dot == std::string::npos ? file_name : file_name.substr(0, dot);
  const NameNumbers from_name = read_name_numbers(title_candidate(stem, names));

  record.title = present(tags.title).value_or(from_name.title.value_or("Untitled"));
  record.album_artist = present(tags.album_artist)
                            .or_else([&] { return present(tags.artist); })
                            .or_else([&] { return non_empty(names.artist); })
                            .value_or("Unknown Artist");
  // Needs `album_artist` settled first, so without artist tags both fields get the folder's artist
  // or the same default.
  record.artist = present(tags.artist).value_or(record.album_artist);
  record.album = present(tags.album).or_else([&] { return non_empty(names.album); }).value_or("Unknown Album");
  record.genre = present(tags.genre);
  // A tagged year of 0 or less counts as missing, whereas track and disc tags win whenever they
  // are present.
  record.year = tags.year && *tags.year > 0 ? tags.year : names.year;
  record.track_no = tags.track_no ? tags.track_no : from_name.track;
  record.disc_no = tags.disc_no ? tags.disc_no : names.disc ? names.disc : from_name.disc;

  record.duration = tags.duration;
  record.bit_rate = tags.bit_rate;
  record.bit_depth = tags.bit_depth;
  record.sample_rate = tags.sample_rate;
  record.release_mbid = tags.release_mbid;
  record.extra = tags.extra;
  // The suffix alone is enough for these, so a placeholder or an unreadable FLAC file is marked
  // too.
  record.sonvella = tags.sonvella || record.suffix == "wav" || record.suffix == "aif" || record.suffix == "aiff" ||
                    record.suffix == "flac";
  // A given `cover_beside` settles it even when false; only without one is the folder searched.
  record.has_art = tags.has_art || (cover_beside ? *cover_beside : find_folder_cover(file_path).has_value());
  return record;
}

}  // namespace sonvella
