/*
 * Puts JSON records of albums, genres, artists and tracks into the order a listing asks for. Each
 * public sort picks a key builder and a comparison from its sort value and hands both to
 * sort_by_keys, which sorts the keys and then moves the records into place. Text is folded or
 * lower-cased while the key is built, so comparing two keys is a plain byte comparison. Track
 * records are first reduced to TrackOrderFields, so a record and a database row of the same track
 * go through the same key code.
 */
#include "apps/desktop/library/merge/sort_orders.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "apps/desktop/library/merge/record_members.h"
#include "apps/desktop/library/tags/grouping.h"
#include "common/json_integer.h"
#include "common/text.h"

namespace sonvella {
namespace {

// The highest code point, so in byte order it follows any text that starts with another character.
// A record without a genre lands after "zydeco" with no extra flag in the key.
const std::string after_every_text = "\xF4\x8F\xBF\xBF";  // U+10FFFF

// The object check comes first, since a record may be any JSON value; a member that isn't a
// fitting integer gives none, like a missing one.
std::optional<std::int64_t> integer_member(const nlohmann::json& record, const char* name) {
  if (!record.is_object()) return std::nullopt;
  const auto found = record.find(name);
  if (found == record.end()) return std::nullopt;
  return json_integer<std::int64_t>(*found);
}

std::string without_article_lower(std::string_view text) { return unicode_lower(strip_leading_article(text)); }

// Ascending years, then no year, whatever the direction of the years themselves.
struct YearKey {
  // When this is set, `year` is only a filler 0 and must not be compared; a real year 0 stays
  // distinct from no year.
  bool none;
  std::int64_t year;
  static YearKey of(const nlohmann::json& record) {
    const auto year = json_year(record);
    return {!year, year.value_or(0)};
  }
};
// For 1999, none and 2005, descending gives 2005, 1999, none and ascending gives 1999, 2005, none.
// Two records without a year are in neither order, as the sort's strict ordering requires.
bool year_before(const YearKey& a, const YearKey& b, bool descending) {
  if (a.none != b.none) return !a.none;
  if (a.none) return false;
  return descending ? a.year > b.year : a.year < b.year;
}
bool year_equal(const YearKey& a, const YearKey& b) { return a.none == b.none && (a.none || a.year == b.year); }

// Computes each record's key once, sorts stably by it, and puts the records in that order.
template <class Key, class MakeKey, class Less>
void sort_by_keys(std::vector<nlohmann::json>& records, MakeKey make_key, Less less) {
  if (records.size() < 2) return;
  std::vector<std::pair<Key, std::size_t>> keys;
  keys.reserve(records.size());
  // Each key carries its record's original position, so the sort moves small pairs instead of
  // whole JSON values.
  for (std::size_t i = 0; i < records.size(); ++i) keys.emplace_back(make_key(records[i]), i);
  // The position is left out of the comparison; stability alone keeps records with equal keys in
  // their incoming order.
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) { return less(a.first, b.first); });
  std::vector<nlohmann::json> sorted;
  sorted.reserve(records.size());
  // Each position occurs once, so no record is moved twice. Until the next assignment `records`
  // holds only moved-from values.
  for (auto& [key, index] : keys) sorted.push_back(std::move(records[index]));
  records = std::move(sorted);
}

struct AlbumKey {
  std::string first;   // genre key or artist key
  std::string second;  // artist key after the genre
  YearKey year{true, 0};
  std::string name;
};

}  // namespace

std::string json_name_key(const nlohmann::json& record) { return fold_key(text_or_empty(record, "name")); }

std::string name_sort_key(const nlohmann::json& record) { return without_article_lower(text_or_empty(record, "artist")); }

std::pair<std::string, std::string> json_name_sort_key(const nlohmann::json& record) {
  return {without_article_lower(text_or_empty(record, "name")), text_or_empty(record, "id")};
}

std::optional<std::int64_t> json_year(const nlohmann::json& record) { return integer_member(record, "year"); }

std::string album_genre_key(const nlohmann::json& record) {
  // An empty genre text is folded like any other; only a missing one gets the key that goes last.
  const auto* genre = text_member(record, "genre");
  return genre ? fold_key(*genre) : after_every_text;
}

// The parts are filled in the order TrackSortKey compares them: three texts, disc, track number,
// id. The id at the end settles ties, so tracks with different ids never compare equal.
TrackSortKey track_sort_key(const TrackOrderFields& track, std::string_view sort) {
  const auto artist = [&] { return without_article_lower(track.album_artist); };
  const auto album = [&] { return fold_key(track.album); };
  // A track without a disc number mixes with disc 1, while one without a track number follows the
  // numbered tracks of its disc: (none, 3) falls between (1, 2) and (1, 4).
  const std::int64_t disc = track.disc_no.value_or(1);
  const std::int64_t number = track.track_no.value_or(std::numeric_limits<std::int64_t>::max());
  std::string id(track.id);
  // The album id follows the name, so the tracks of two albums with the same folded name don't
  // interleave.
  if (sort == "album") return {album(), std::string(track.album_id), "", disc, number, std::move(id)};
  if (sort == "genre") {
    std::string genre = unicode_lower(trim_unicode_space(track.genre));
    // A genre of spaces alone is trimmed to nothing and counts as none here.
    if (genre.empty()) genre = after_every_text;
    return {std::move(genre), artist(), album(), disc, number, std::move(id)};
  }
  if (sort == "artist") return {artist(), album(), "", disc, number, std::move(id)};
  if (sort == "recent") return {std::string(track.created_at), "", "", 0, 0, std::move(id)};
  return {unicode_lower(track.title), "", "", 0, 0, std::move(id)};
}

TrackSortKey track_sort_key(const nlohmann::json& record, std::string_view sort) {
  const auto text = [&](const char* name) -> std::string_view {
    const auto* value = text_member(record, name);
    return value ? std::string_view(*value) : std::string_view();
  };
  return track_sort_key(TrackOrderFields{text("title"), text("albumArtist"), text("album"), text("albumId"),
                                         text("genre"), integer_member(record, "discNo"),
                                         integer_member(record, "trackNo"), text("createdAt"), text("id")},
                        sort);
}

void sort_album_records(std::vector<nlohmann::json>& albums, std::string_view sort) {
  if (sort == "recent") {
    // Newest first; a missing creation time (the empty text) last.
    sort_by_keys<std::string>(albums, [](const nlohmann::json& r) { return text_or_empty(r, "createdAt"); },
                              [](const std::string& a, const std::string& b) {
                                // When just one time is missing, the record that has one goes
                                // first.
                                if (a.empty() != b.empty()) return b.empty();
                                return a > b;
                              });
    return;
  }
  if (sort == "year") {
    sort_by_keys<AlbumKey>(
        albums, [](const nlohmann::json& r) { return AlbumKey{{}, {}, YearKey::of(r), json_name_key(r)}; },
        [](const AlbumKey& a, const AlbumKey& b) {
          // Newest year first; albums of the same year, or both without one, go by ascending name.
          if (!year_equal(a.year, b.year)) return year_before(a.year, b.year, true);
          return a.name < b.name;
        });
    return;
  }
  if (sort == "artist" || sort == "genre") {
    const bool by_genre = sort == "genre";
    sort_by_keys<AlbumKey>(
        albums,
        [by_genre](const nlohmann::json& r) {
          // For "artist" the first part is empty in each key, so one comparison serves both
          // orders.
          return AlbumKey{by_genre ? album_genre_key(r) : std::string(), name_sort_key(r), YearKey::of(r),
                          json_name_key(r)};
        },
        [](const AlbumKey& a, const AlbumKey& b) {
          if (a.first != b.first) return a.first < b.first;
          if (a.second != b.second) return a.second < b.second;
          if (!year_equal(a.year, b.year)) return year_before(a.year, b.year, false);
          return a.name < b.name;
        });
    return;
  }
  sort_by_keys<std::string>(albums, json_name_key, std::less<>());
}

void sort_genre_entries(std::vector<nlohmann::json>& genres) {
  sort_by_keys<std::string>(genres, [](const nlohmann::json& r) { return unicode_lower(text_or_empty(r, "name")); },
                            std::less<>());
}

void sort_artist_records_by_name(std::vector<nlohmann::json>& artists) {
  sort_by_keys<std::pair<std::string, std::string>>(artists, json_name_sort_key, std::less<>());
}

void sort_track_records(std::vector<nlohmann::json>& tracks, std::string_view sort) {
  // Swapping the operands reverses every part of the key: equal creation times go by descending
  // id, and a missing time, being empty text, ends last.
  const bool reversed = sort == "recent";
  sort_by_keys<TrackSortKey>(
      tracks, [sort](const nlohmann::json& r) { return track_sort_key(r, sort); },
      [reversed](const TrackSortKey& a, const TrackSortKey& b) { return reversed ? b < a : a < b; });
}

}  // namespace sonvella
