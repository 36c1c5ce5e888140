/*
 * Converts album and track records to JSON and back. Writing is one pass that inserts the members
 * in a fixed order. Reading walks the members the object has, hands each to a small reader for its
 * kind, and notes which required ones appeared; only then does it look for absent ones. The
 * readers fill a local record and pass back the first failure text, so a caller gets a whole
 * record or an error, not a half-filled one.
 */
#include "apps/ripper/core/album_json.h"

#include <fmt/format.h>

#include <limits>

#include "common/json_float.h"
#include "common/json_integer.h"

namespace sonvella::ripper {
namespace {

using ordered_json = nlohmann::ordered_json;
using json = nlohmann::json;
using Result = std::expected<void, std::string>;

// Both branches build an ordered_json explicitly, because the conditional needs one common type
// for text and null.
ordered_json optional_text(const std::optional<std::string>& text) { return text ? ordered_json(*text) : ordered_json(nullptr); }

ordered_json track_meta_json(const TrackMeta& track) {
  ordered_json out = ordered_json::object();
  out["number"] = track.number;
  out["title"] = track.title;
  out["artist"] = track.artist;
  out["artistIds"] = track.artistIds;
  out["recordingId"] = optional_text(track.recordingId);
  out["trackId"] = optional_text(track.trackId);
  out["isrc"] = optional_text(track.isrc);
  return out;
}

// Words the value for a failure text. Scalars show their content, text goes between quotes without
// escaping, and arrays and objects are named by kind only, which keeps the message short. Signed
// and unsigned integers are fetched separately so that numbers above the signed 64-bit range print
// correctly.
std::string found(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", json_float(value.get<double>()));
    case json::value_t::string: return fmt::format("string \"{}\"", value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    default: return "map";
  }
}

// Gives a bare std::unexpected, which converts to any std::expected with a string error, so the
// member readers and the record readers can both return it directly.
std::unexpected<std::string> invalid_type(const json& value, std::string_view expected) {
  return std::unexpected(fmt::format("invalid type: {}, expected {}", found(value), expected));
}

Result read_text(const json& value, std::string& out) {
  if (!value.is_string()) return invalid_type(value, "a string");
  out = value.get<std::string>();
  return {};
}

Result read_optional_text(const json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  // The optional must hold a string before read_text can write into it. If the value turns out not
  // to be text, an empty string stays behind, which does no harm because the caller drops the
  // whole record.
  out.emplace();
  return read_text(value, *out);
}

Result read_flag(const json& value, bool& out) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  out = value.get<bool>();
  return {};
}

// Tells two failures apart when json_integer gives nothing. An integer that doesn't fit, such as
// 300 for a u8, has the right type and is reported as "invalid value: integer `300`, expected u8";
// text or a boolean in the same place is an "invalid type".
template <class Int>
Result read_unsigned(const json& value, Int& out, std::string_view expected) {
  if (const auto number = json_integer<Int>(value)) {
    out = *number;
    return {};
  }
  if (!value.is_number_integer()) return invalid_type(value, expected);
  return std::unexpected(fmt::format("invalid value: {}, expected {}", found(value), expected));
}

Result read_texts(const json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  out.clear();
  for (const auto& element : value) {
    // The slot is added first and filled in place; a bad element ends the loop with its own
    // failure text, and the elements after it aren't looked at.
    out.emplace_back();
    if (auto read = read_text(element, out.back()); !read) return read;
  }
  return {};
}

std::unexpected<std::string> missing(std::string_view name) {
  return std::unexpected(fmt::format("missing field `{}`", name));
}

// Only number, title and artist must be present; the other members keep their empty defaults when
// left out. A present member of the wrong type is reported before an absent one: {"artist": 5}
// fails on the type of artist, not on the missing number.
std::expected<TrackMeta, std::string> read_track_meta(const json& value) {
  if (!value.is_object()) return invalid_type(value, "struct TrackMeta");
  TrackMeta track;
  bool has_number = false, has_title = false, has_artist = false;
  for (const auto& [name, member] : value.items()) {
    Result read;
    // Assignment binds tighter than the comma, so the flag is set whether or not the read worked.
    // That is enough, since a failed read returns below before the flags are looked at.
    if (name == "number") read = read_unsigned(member, track.number, "u8"), has_number = true;
    else if (name == "title") read = read_text(member, track.title), has_title = true;
    else if (name == "artist") read = read_text(member, track.artist), has_artist = true;
    else if (name == "artistIds") read = read_texts(member, track.artistIds);
    else if (name == "recordingId") read = read_optional_text(member, track.recordingId);
    else if (name == "trackId") read = read_optional_text(member, track.trackId);
    else if (name == "isrc") read = read_optional_text(member, track.isrc);
    // An unknown name matches no branch and leaves `read` in its default state, which is success,
    // so extra members are ignored.
    if (!read) return std::unexpected(read.error());
  }
  if (!has_number) return missing("number");
  if (!has_title) return missing("title");
  if (!has_artist) return missing("artist");
  return track;
}

// Appends without clearing, so it counts on `out` being empty, as it is in a freshly made album.
// Tracks keep the order of the array; their numbers are neither sorted nor checked for duplicates.
Result read_tracks(const json& value, std::vector<TrackMeta>& out) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  for (const auto& element : value) {
    auto track = read_track_meta(element);
    if (!track) return std::unexpected(track.error());
    out.push_back(std::move(*track));
  }
  return {};
}

}  // namespace

ordered_json album_meta_json(const AlbumMeta& album) {
  // ordered_json keeps insertion order, so the order of the statements below is the order of the
  // members in the output; moving a line changes the written text.
  ordered_json out = ordered_json::object();
  out["source"] = album.source;
  out["close"] = album.close;
  out["releaseId"] = optional_text(album.releaseId);
  out["releaseGroupId"] = optional_text(album.releaseGroupId);
  out["title"] = album.title;
  out["artist"] = album.artist;
  out["artistSort"] = optional_text(album.artistSort);
  out["artistIds"] = album.artistIds;
  out["date"] = optional_text(album.date);
  out["originalDate"] = optional_text(album.originalDate);
  out["country"] = optional_text(album.country);
  out["genre"] = optional_text(album.genre);
  out["label"] = optional_text(album.label);
  out["catalogNumber"] = optional_text(album.catalogNumber);
  out["barcode"] = optional_text(album.barcode);
  out["status"] = optional_text(album.status);
  out["discNumber"] = album.discNumber;
  out["discTotal"] = album.discTotal;
  out["discTitle"] = optional_text(album.discTitle);
  out["discId"] = album.discId;
  out["hasCover"] = album.hasCover;
  ordered_json tracks = ordered_json::array();
  for (const auto& track : album.tracks) tracks.push_back(track_meta_json(track));
  out["tracks"] = std::move(tracks);
  return out;
}

std::expected<AlbumMeta, std::string> read_album_meta(const json& value) {
  if (!value.is_object()) return invalid_type(value, "struct AlbumMeta");
  AlbumMeta album;
  // Both numbers are required below, so an album that is returned carries the values read and not
  // the record's default of 1.
  album.discNumber = album.discTotal = 0;
  // Required members, in the order their absence is reported.
  enum Required { source, title, artist, disc_number, disc_total, disc_id, tracks, count };
  // `count` comes last in the enum, so it equals the number of required members and sizes this
  // array; a new required member has to go before it.
  bool has[count] = {};
  // The parsed object keeps its names sorted byte-wise, so members are taken in that order.
  for (const auto& [name, member] : value.items()) {
    Result read;
    if (name == "source") read = read_text(member, album.source), has[source] = true;
    else if (name == "close") read = read_flag(member, album.close);
    else if (name == "releaseId") read = read_optional_text(member, album.releaseId);
    else if (name == "releaseGroupId") read = read_optional_text(member, album.releaseGroupId);
    else if (name == "title") read = read_text(member, album.title), has[title] = true;
    else if (name == "artist") read = read_text(member, album.artist), has[artist] = true;
    else if (name == "artistSort") read = read_optional_text(member, album.artistSort);
    else if (name == "artistIds") read = read_texts(member, album.artistIds);
    else if (name == "date") read = read_optional_text(member, album.date);
    else if (name == "originalDate") read = read_optional_text(member, album.originalDate);
    else if (name == "country") read = read_optional_text(member, album.country);
    else if (name == "genre") read = read_optional_text(member, album.genre);
    else if (name == "label") read = read_optional_text(member, album.label);
    else if (name == "catalogNumber") read = read_optional_text(member, album.catalogNumber);
    else if (name == "barcode") read = read_optional_text(member, album.barcode);
    else if (name == "status") read = read_optional_text(member, album.status);
    else if (name == "discNumber") read = read_unsigned(member, album.discNumber, "u32"), has[disc_number] = true;
    else if (name == "discTotal") read = read_unsigned(member, album.discTotal, "u32"), has[disc_total] = true;
    else if (name == "discTitle") read = read_optional_text(member, album.discTitle);
    else if (name == "discId") read = read_text(member, album.discId), has[disc_id] = true;
    else if (name == "hasCover") read = read_flag(member, album.hasCover);
    else if (name == "tracks") read = read_tracks(member, album.tracks), has[tracks] = true;
    // The first bad member in name order decides the text: with both title and tracks wrong, title
    // is reported.
    if (!read) return std::unexpected(read.error());
  }
  // Must match the enum entry by entry, because the same index reads the flag and the name. With
  // title and discId both absent, index 1 is met before index 5 and title is reported.
  static constexpr const char* names[] = {"source", "title", "artist", "discNumber", "discTotal", "discId", "tracks"};
  for (int i = 0; i < count; ++i)
    if (!has[i]) return missing(names[i]);
  return album;
}

}  // namespace sonvella::ripper
