/*
 * Turns the JSON body of an edit, or the bytes of a new cover, into one `TagEdit` per track and
 * hands the whole list to `write_tags_safely` in a single call. The checks made here come before
 * that call, so a refused request writes nothing. Members under "tags" are strict and fail with a
 * message, while the plain fields beside them quietly keep the old value when theirs has the wrong
 * type. An album edit reads its rows first, writes without the lock, then asks the library again
 * for the album id.
 */
#include "apps/desktop/library/api/tag_edits.h"

#include <array>
#include <map>

#include "apps/desktop/library/api/album_json.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/edit/safe_write.h"
#include "apps/desktop/library/tags/grouping.h"
#include "common/json_integer.h"
#include "common/text.h"

namespace sonvella {
namespace {

// Also spelled out in the "too long" message of `parse_edit_tags`; change both together.
constexpr std::size_t max_extra_characters = 500;
constexpr std::size_t min_image_bytes = 100;
// 25 MiB (25 × 1,048,576); both bounds are themselves accepted.
constexpr std::size_t max_image_bytes = 26'214'400;

// Text tags only: originalYear and compilation hold other types and have their own branches in
// `parse_edit_tags`.
constexpr std::array<std::string_view, 5> album_tag_names = {"label", "catalogNumber", "releaseType", "albumSort",
                                                             "albumArtistSort"};
constexpr std::array<std::string_view, 6> song_tag_names = {"composer", "conductor", "comment", "grouping",
                                                            "discSubtitle", "artistSort"};

// `auto` lets the five-name and the six-name array share one search.
bool named(std::string_view key, auto names) {
  for (const auto name : names)
    if (name == key) return true;
  return false;
}

// Measures decoded text, so a letter such as "é" isn't counted as its two UTF-8 bytes.
std::size_t characters(std::string_view text) { return decode_utf8_lossy(text).size(); }

// A null pointer means the key is absent or `object` isn't an object; a JSON null comes back as a
// real pointer, which lets callers tell Keep from Clear. The pointer leads into `object` and is
// good only while that lives unchanged.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &*found;
}

// Serves track and disc numbers too, through `number_change`: 0 and 10000 are both refused.
std::optional<std::uint32_t> year_value(const nlohmann::json& value) {
  const auto number = json_integer<std::uint32_t>(value);
  if (number && *number >= 1 && *number <= 9999) return number;
  return std::nullopt;
}

}  // namespace

// The lock ends with this call and the rows are the caller's own, so the edits below can write
// without holding it.
std::vector<TrackRow> album_rows(Library& library, std::string_view album_id) {
  auto hold = library.conn.lock();
  return album_track_rows(hold.db(), album_id);
}

FieldChange<std::string> text_change(const nlohmann::json& object, std::string_view key) {
  const auto* value = member(object, key);
  if (!value) return Keep{};
  if (value->is_null()) return Clear{};
  // A number or a boolean is ignored here, where the same value under "tags" would refuse the
  // whole body.
  if (!value->is_string()) return Keep{};
  const auto trimmed = trim_unicode_space(value->get_ref<const std::string&>());
  if (trimmed.empty()) return Clear{};
  return FieldChange<std::string>::set(std::string(trimmed));
}

// A 0 leaves the old number in place; sending null is the way to remove it.
FieldChange<std::uint32_t> number_change(const nlohmann::json& object, std::string_view key) {
  const auto* value = member(object, key);
  if (!value) return Keep{};
  if (value->is_null()) return Clear{};
  if (const auto number = year_value(*value)) return FieldChange<std::uint32_t>::set(*number);
  return Keep{};
}

std::expected<ParsedEditTags, std::string> parse_edit_tags(const nlohmann::json& body, bool song) {
  ParsedEditTags parsed;
  const auto* tags = member(body, "tags");
  // No "tags", or a null one, is a valid edit without extra tags.
  if (!tags || tags->is_null()) return parsed;
  if (!tags->is_object()) return std::unexpected(std::string("tags must be an object"));
  // nlohmann's objects keep their keys in byte order.
  for (const auto& [key, value] : tags->items()) {
    if (song ? named(key, song_tag_names) : named(key, album_tag_names)) {
      if (value.is_null()) {
        parsed.extra.push_back({key, Clear{}});
        continue;
      }
      if (!value.is_string()) return std::unexpected(key + " must be text");
      std::string text(trim_unicode_space(value.get_ref<const std::string&>()));
      if (text.empty()) {
        parsed.extra.push_back({key, Clear{}});
        continue;
      }
      // Measured after trimming, so spaces around the text don't count towards the limit.
      if (characters(text) > max_extra_characters)
        return std::unexpected(key + " is too long (at most 500 characters)");
      // "EP" and "ep" become the same value, "ep".
      if (key == "releaseType") text = unicode_lower(text);
      parsed.extra.push_back({key, FieldChange<std::string>::set(std::move(text))});
    } else if (!song && key == "originalYear") {
      if (value.is_null()) parsed.original_year = Clear{};
      else if (const auto year = year_value(value)) parsed.original_year = FieldChange<std::uint32_t>::set(*year);
      else return std::unexpected(std::string("originalYear must be a year"));
    } else if (!song && key == "compilation") {
      // False and null both clear the tag, so a false value is never passed on to be written.
      if (value.is_boolean() && value.get<bool>()) parsed.compilation = FieldChange<bool>::set(true);
      else if (value.is_boolean() || value.is_null()) parsed.compilation = Clear{};
      else return std::unexpected(std::string("compilation must be true or false"));
    } else {
      // One unknown key refuses the whole body. Song edits with originalYear or compilation end
      // here as well, since those branches are for albums.
      return std::unexpected(key + (song ? " isn't one of a song's tags" : " isn't one of an album's tags"));
    }
  }
  return parsed;
}

std::expected<std::string, std::string> edit_album_tags(Library& library, std::string_view album_id,
                                                        const nlohmann::json& body) {
  const auto rows = album_rows(library, album_id);
  if (rows.empty()) return std::unexpected(std::string("Album not found"));
  auto tags = parse_edit_tags(body, false);
  if (!tags) return std::unexpected(tags.error());
  // The pointers lead into `body`, which outlives the map. When an id is listed twice the last
  // element wins, and an id from outside the album has no effect because only the album's rows are
  // looked up.
  std::map<std::string, const nlohmann::json*, std::less<>> per_track;
  if (const auto* tracks = member(body, "tracks"); tracks && tracks->is_array())
    for (const auto& element : *tracks)
      if (const auto* id = member(element, "id"); id && id->is_string()) per_track[id->get<std::string>()] = &element;
  EditList edits;
  for (const auto& row : rows) {
    TagEdit edit;
    edit.album = text_change(body, "name");
    edit.album_artist = text_change(body, "albumArtist");
    edit.genre = text_change(body, "genre");
    edit.year = number_change(body, "year");
    // Copied, not moved: each row of the album needs the same changes.
    edit.extra = tags->extra;
    edit.compilation = tags->compilation;
    edit.original_year = tags->original_year;
    // A track the body doesn't list still gets the album-wide changes above.
    if (const auto element = per_track.find(row.id); element != per_track.end()) {
      edit.title = text_change(*element->second, "title");
      edit.artist = text_change(*element->second, "artist");
      edit.track_no = number_change(*element->second, "trackNo");
      edit.disc_no = number_change(*element->second, "discNo");
    }
    edits.push_back({row.id, std::move(edit)});
  }
  if (auto written = write_tags_safely(library, edits); !written) return std::unexpected(written.error());
  // Asked again because the edit may have given the tracks another album id. An empty result here
  // still counts as success: the tags are already written.
  return album_id_of_track(library, rows.front().id);
}

// Reads only the song's own fields; "name", "albumArtist", "genre" and "year" in the body are
// ignored here.
std::expected<void, std::string> edit_track_tags(Library& library, std::string_view track_id,
                                                 const nlohmann::json& body) {
  auto tags = parse_edit_tags(body, true);
  if (!tags) return std::unexpected(tags.error());
  TagEdit edit;
  edit.title = text_change(body, "title");
  edit.artist = text_change(body, "artist");
  edit.track_no = number_change(body, "trackNo");
  edit.disc_no = number_change(body, "discNo");
  edit.extra = std::move(tags->extra);
  if (auto written = write_tags_safely(library, {{std::string(track_id), std::move(edit)}}); !written)
    return std::unexpected(written.error());
  return {};
}

std::expected<void, std::string> set_album_art(Library& library, std::string_view album_id, std::string image) {
  // Checked before the rows are read, so an image of the wrong size costs no query.
  if (image.size() < min_image_bytes || image.size() > max_image_bytes)
    return std::unexpected(std::string("That image can't be used"));
  const auto rows = album_rows(library, album_id);
  if (rows.empty()) return std::unexpected(std::string("Album not found"));
  // The image is moved into one shared, constant buffer, and each edit copies only the pointer: a
  // 20 MB cover on 12 tracks stays 20 MB in memory.
  const auto cover = FieldChange<CoverBytes>::set(std::make_shared<const std::string>(std::move(image)));
  EditList edits;
  for (const auto& row : rows) {
    TagEdit edit;
    edit.cover = cover;
    edits.push_back({row.id, std::move(edit)});
  }
  if (auto written = write_tags_safely(library, edits); !written) return std::unexpected(written.error());
  return {};
}

std::string album_id_of_track(Library& library, std::string_view track_id) {
  // Declared before the statement, so the statement is destroyed while the lock is still held.
  auto hold = library.conn.lock();
  auto query = hold->prepare("SELECT album_id FROM tracks WHERE id = ?1");
  if (!query) return {};
  query->bind(1, track_id);
  auto row = query->step();
  // In order: the step failed, no such track, or the stored id isn't text.
  if (!row || !*row || !query->is_text(0)) return {};
  return query->text(0);
}

}  // namespace sonvella
