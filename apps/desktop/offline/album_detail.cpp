/*
 * Turns the JSON text of an album answer into an AlbumDetail. read_album_detail parses the text,
 * checks the top-level fields, reads the summary and passes each track to read_track_item. The
 * first problem found ends the reading, so a caller gets either the whole album or one reason. Two
 * small predicates tell whether an id is plain and whether a track may be fetched.
 */
#include "apps/desktop/offline/album_detail.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/json_integer.h"
#include "common/strict_json.h"

namespace sonvella {
namespace {

using nlohmann::json;

// In the order of the array form. read_track_item checks these names for duplicates, so a field
// read there but not listed here would have its duplicates go unnoticed.
constexpr const char* track_fields[] = {"id", "suffix", "canDownload", "size", "title", "trackNo", "discNo"};

// Finds a field by position in an array or by key in an object. Null means absent, such as index 5
// in an array of 3; a JSON null that is present comes back as a real pointer. The pointer leads
// into value and lasts no longer than it.
const json* field(const json& value, std::size_t index, const char* name) {
  if (value.is_array()) return index < value.size() ? &value[index] : nullptr;
  const auto found = value.find(name);
  return found == value.end() ? nullptr : &*found;
}

// Absent and JSON null both give an empty optional. An integer too large for the type, such as
// 9223372036854775808, is told apart from a value that isn't an integer at all, such as text.
std::expected<std::optional<std::int64_t>, std::string> read_number(const json* value, const char* name) {
  if (!value || value->is_null()) return std::nullopt;
  if (const auto number = json_integer<std::int64_t>(*value)) return *number;
  if (value->is_number_integer()) return std::unexpected(fmt::format("{} is out of range", name));
  return std::unexpected(fmt::format("{} isn't a whole number", name));
}

// Line and column (both from 1) of the end of the text: where a reader of the whole answer stops.
std::string position_of_end(std::string_view text) {
  std::size_t line = 1, column = 0;
  for (char c : text) {
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format(" at line {} column {}", line, column);
}

}  // namespace

std::expected<TrackItem, std::string> read_track_item(const json& value, const json::json_pointer& at,
                                                      const StrictJson* source) {
  if (!value.is_object() && !value.is_array()) return std::unexpected(std::string("a track isn't a record"));
  if (value.is_object() && source)
    for (const char* name : track_fields)
      if (source->duplicated(at, name)) return std::unexpected(fmt::format("duplicate field `{}`", name));
  // Only id and suffix are required: an array of 2 to 6 elements leaves the later fields at their
  // defaults, and elements past the seventh are not looked at.
  if (value.is_array() && value.size() < 2)
    return std::unexpected(fmt::format("invalid length {}, expected struct TrackItem with 7 elements", value.size()));
  TrackItem track;
  for (auto [index, name, into] : {std::tuple{0u, "id", &track.id}, {1u, "suffix", &track.suffix}}) {
    const json* text = field(value, index, name);
    if (!text) return std::unexpected(fmt::format("missing field `{}`", name));
    if (!text->is_string()) return std::unexpected(fmt::format("{} isn't text", name));
    *into = text->get<std::string>();
  }
  // This field, size and title may be absent, but a null in their place fails, unlike in trackNo
  // and discNo.
  if (const json* flag = field(value, 2, "canDownload")) {
    if (!flag->is_boolean()) return std::unexpected(std::string("canDownload isn't a boolean"));
    track.can_download = flag->get<bool>();
  }
  if (const json* size = field(value, 3, "size")) {
    const auto number = json_integer<std::uint64_t>(*size);
    if (!number) return std::unexpected(std::string("size isn't a whole number"));
    track.size = *number;
  }
  if (const json* title = field(value, 4, "title")) {
    if (!title->is_string()) return std::unexpected(std::string("title isn't text"));
    track.title = title->get<std::string>();
  }
  auto track_no = read_number(field(value, 5, "trackNo"), "trackNo");
  if (!track_no) return std::unexpected(track_no.error());
  auto disc_no = read_number(field(value, 6, "discNo"), "discNo");
  if (!disc_no) return std::unexpected(disc_no.error());
  track.track_no = *track_no;
  track.disc_no = *disc_no;
  return track;
}

std::expected<AlbumDetail, std::string> read_album_detail(std::string_view body) {
  const auto parsed = parse_strict_json(body);
  if (!parsed) return std::unexpected(parsed.error());
  // Used for reasons found after parsing; a parse error goes out above as the parser worded it.
  const auto fail = [&body](const std::string& reason) { return std::unexpected(reason + position_of_end(body)); };
  const json& value = parsed->value;
  if (!value.is_object()) return fail("the album answer isn't a record");
  for (const char* name : {"album", "tracks"}) {
    if (parsed->duplicated(json::json_pointer(), name)) return fail(fmt::format("duplicate field `{}`", name));
    if (!value.contains(name)) return fail(fmt::format("missing field `{}`", name));
  }
  AlbumDetail detail;
  auto album = read_album_summary(value["album"], json::json_pointer("/album"), &*parsed);
  if (!album) return fail(album.error());
  detail.album = std::move(*album);
  const json& tracks = value["tracks"];
  if (!tracks.is_array()) return fail("tracks isn't a list");
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    // The pointer, such as /tracks/3, tells the duplicate check which object of the parsed text is
    // meant.
    auto track = read_track_item(tracks[i], json::json_pointer("/tracks/" + std::to_string(i)), &*parsed);
    if (!track) return fail(track.error());
    detail.tracks.push_back(std::move(*track));
  }
  return detail;
}

bool is_plain_id(std::string_view id) {
  // Explicit ranges instead of isalnum, whose answer depends on the locale.
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

bool is_downloadable(const TrackItem& track) { return track.can_download && is_plain_id(track.id); }

}  // namespace sonvella
