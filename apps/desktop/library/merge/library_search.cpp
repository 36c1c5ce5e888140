#include "apps/desktop/library/merge/library_search.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "apps/desktop/library/api/album_json.h"
#include "apps/desktop/library/api/artist_json.h"
#include "apps/desktop/library/api/track_json.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/merge/annotated_answers.h"
#include "apps/desktop/library/merge/merged_tracks.h"
#include "apps/desktop/library/merge/places.h"
#include "apps/desktop/library/merge/record_members.h"
#include "apps/desktop/library/merge/service_answers.h"
#include "apps/desktop/library/tags/grouping.h"
#include "common/text.h"

namespace sonvella {
namespace {

using nlohmann::json;

constexpr std::size_t most_rows = 500;
constexpr std::size_t most_albums = 40;
constexpr std::size_t most_artists = 20;
constexpr std::size_t most_tracks = 50;

// The search runs the LIKE test in SQLite (fast, but A to Z only) to narrow the rows down, and
// the full case-folded test here, so that "été" finds "ÉTÉ" and "strasse" finds "Straße". The
// pattern stands for each other character with one wildcard, which holds for every character but
// those whose folding holds an ASCII letter ("ß" folds to "ss", the Kelvin sign to "k", "İ" to "i"
// and a dot above, "ﬁ" to "fi"). When the search text holds such a letter, rows holding those
// characters reach the full test too (?2, a GLOB pattern; empty otherwise).
constexpr std::string_view search_statement =
    "SELECT id, title, artist, album, album_artist, album_id, artist_id FROM tracks WHERE "
    "title LIKE ?1 ESCAPE '\\' OR artist LIKE ?1 ESCAPE '\\' OR album LIKE ?1 ESCAPE '\\' OR "
    "album_artist LIKE ?1 ESCAPE '\\' OR (?2 != '' AND (title || artist || album || album_artist) GLOB ?2)";

// Each character outside ASCII whose case folding holds ASCII letters, with those letters. Found
// once from the folding tables themselves: none outside the first plane folds to ASCII.
const std::vector<std::pair<std::string, std::string>>& folding_to_ascii() {
  static const auto found = [] {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const std::string character = encode_utf8(std::u32string(1, c));
      const std::string folded = unicode_fold(character);
      std::string letters;
      for (const char byte : folded)
        if (static_cast<unsigned char>(byte) < 0x80) letters += byte;
      if (!letters.empty()) pairs.emplace_back(character, letters);
    }
    return pairs;
  }();
  return found;
}

// The GLOB pattern of the characters the LIKE pattern misses whose folding the search text may hold.
std::string missed_characters_pattern(std::string_view search_text) {
  std::string characters;
  for (const auto& [character, letters] : folding_to_ascii())
    if (std::any_of(letters.begin(), letters.end(), [&](char letter) { return search_text.find(letter) != std::string_view::npos; }))
      characters += character;
  return characters.empty() ? std::string() : "*[" + characters + "]*";
}

struct LocalFinds {
  std::vector<json> albums;
  std::vector<json> artists;
  std::vector<json> tracks;
};

bool holds(const std::string& text, const std::string& search_text) {
  return unicode_fold(text).find(search_text) != std::string::npos;
}

// Distinct values in first-seen order, at most `most`.
struct FirstDistinct {
  std::size_t most;
  std::vector<std::string> values;
  std::unordered_set<std::string> seen;
  void add(std::string value) {
    if (values.size() < most && seen.insert(value).second) values.push_back(std::move(value));
  }
};

// `LocalArtistJson` of each artist id, in the order of the ids; ids without tracks are skipped.
// One read of the artists' rows (what artist records use of them) instead of one artist page
// each, whose album records the search doesn't use.
std::vector<json> artist_records(sql::Database& conn, const std::vector<std::string>& artist_ids) {
  const auto rows = track_rows_where_in(conn, "artist_id", artist_ids, RowFields::for_albums);
  std::unordered_map<std::string_view, std::vector<std::reference_wrapper<const TrackRow>>> by_artist;
  for (const auto& row : rows) by_artist[row.artist_id].push_back(std::cref(row));
  const auto starred = starred_ids(conn);
  std::vector<json> records;
  for (const auto& id : artist_ids)
    if (const auto found = by_artist.find(id); found != by_artist.end())
      records.push_back(local_artist_record(id, found->second, starred.contains(id)));
  return records;
}

// The first 500 rows holding the search text, and what each of them counts for: a row found by
// its album (or album artist) adds its album, by its album artist its artist, by its title or
// artist itself. The caller holds the library lock.
LocalFinds search_local_rows(sql::Database& conn, const std::string& search_text, std::vector<TrackRow>& track_rows) {
  LocalFinds finds;
  auto statement = conn.prepare(search_statement);
  if (!statement) return finds;
  statement->bind(1, local_search_pattern(search_text)).bind(2, missed_characters_pattern(search_text));
  FirstDistinct albums{most_albums, {}, {}};
  FirstDistinct artists{most_artists, {}, {}};
  std::vector<std::string> track_ids;
  std::size_t found = 0;
  while (found < most_rows && statement->step().value_or(false)) {
    const bool by_title = holds(statement->text(1), search_text) || holds(statement->text(2), search_text);
    const bool by_album_artist = holds(statement->text(4), search_text);
    const bool by_album = by_album_artist || holds(statement->text(3), search_text);
    if (!by_title && !by_album) continue;  // only SQLite's wider test let it through
    ++found;
    if (by_album) albums.add(statement->text(5));
    if (by_album_artist) artists.add(statement->text(6));
    if (by_title && track_ids.size() < most_tracks) track_ids.push_back(statement->text(0));
  }
  finds.albums = local_album_records(conn, albums.values);
  finds.artists = artist_records(conn, artists.values);
  track_rows = track_rows_by_ids(conn, track_ids);
  return finds;
}

// The array member of the service's answer, or an empty list.
std::vector<json> take_list(json& answer, const char* member) {
  if (!answer.is_object()) return {};
  const auto found = answer.find(member);
  if (found == answer.end() || !found->is_array()) return {};
  return std::vector<json>(std::make_move_iterator(found->begin()), std::make_move_iterator(found->end()));
}

std::vector<json> merged_albums_found(std::vector<json> service, std::vector<json> local, const LinkIndex& index) {
  std::vector<json> albums;
  for (auto& album : service) {
    if (!owned_by_someone_else(album) && album_fully_linked(index, album)) continue;  // its local album stands for it
    mark_service_album(album, index);
    albums.push_back(std::move(album));
  }
  for (auto& album : local) {
    mark_local_album(album, index);
    albums.push_back(std::move(album));
  }
  return albums;
}

std::vector<json> merged_tracks_found(const ListingContext& context, std::vector<json> service,
                                      std::vector<json> local, const LinkIndex& index) {
  std::unordered_set<std::string> found_here;
  for (const auto& track : local) found_here.insert(text_or_empty(track, "id"));
  // The local tracks standing for linked online tracks, read together.
  std::vector<std::string> linked_ids;
  for (const auto& track : service) {
    const auto linked = index.links->track_of_service.find(text_or_empty(track, "id"));
    if (linked != index.links->track_of_service.end() && !found_here.contains(linked->second))
      linked_ids.push_back(linked->second);
  }
  std::unordered_map<std::string, TrackRow> linked_rows;
  if (!linked_ids.empty()) {
    auto hold = context.library->conn.lock();
    for (auto& row : track_rows_where_in(hold.db(), "id", linked_ids)) linked_rows.emplace(row.id, std::move(row));
  }
  std::vector<json> tracks;
  for (auto& track : service) {
    const auto linked = index.links->track_of_service.find(text_or_empty(track, "id"));
    if (linked != index.links->track_of_service.end()) {
      if (found_here.contains(linked->second)) continue;  // listed below as the local track
      if (const auto row = linked_rows.find(linked->second); row != linked_rows.end()) {
        json record = track_json(row->second);
        mark_local_track(record, index);
        tracks.push_back(std::move(record));
        continue;
      }
    }
    mark_service_track(track, index);
    tracks.push_back(std::move(track));
  }
  for (auto& track : local) tracks.push_back(std::move(track));
  return tracks;
}

std::vector<json> merged_artists_found(std::vector<json> service, std::vector<json> local) {
  const auto service_names = service_artist_names(json(service));
  const auto local_names = service_artist_names(json(local));
  std::vector<json> artists;
  for (auto& artist : service) {
    if (artist.is_object()) {
      const bool here = !owned_by_someone_else(artist) && local_names.contains(fold_key(text_or_empty(artist, "name")));
      artist["place"] = here ? "both" : "kestle";
    }
    artists.push_back(std::move(artist));
  }
  for (auto& artist : local) {
    if (service_names.contains(fold_key(text_or_empty(artist, "name")))) continue;
    if (artist.is_object()) artist["place"] = "computer";
    artists.push_back(std::move(artist));
  }
  return artists;
}

}  // namespace

std::string local_search_pattern(std::string_view search_text) {
  std::string pattern = "%";
  for (const char c : search_text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '%' || c == '_') {
      pattern += '\\';
      pattern += c;
    } else if (byte < 0x80) {
      pattern += c;
    } else if (byte >= 0xC0) {
      pattern += '_';  // the first byte of a character outside ASCII; its other bytes are dropped
    }
  }
  return pattern + "%";
}

std::set<std::string, std::less<>> service_artist_names(const nlohmann::json& artists) {
  std::set<std::string, std::less<>> names;
  if (!artists.is_array()) return names;
  for (const auto& artist : artists) names.insert(fold_key(text_or_empty(artist, "name")));
  return names;
}

nlohmann::json search_library(const ListingContext& context, const std::optional<std::string>& query) {
  const std::string search_text =
      unicode_fold(trim_unicode_space(parse_query_string(query, "q").value_or(std::string())));
  const LinkIndex index = load_link_index(context);

  auto service = fetch_server_json(context, server_path_with_query("/api/library/search", query, {}));
  json answer = service && service->is_object() ? std::move(*service) : json::object();

  LocalFinds local;
  std::vector<TrackRow> track_rows;
  if (!search_text.empty()) {
    auto hold = context.library->conn.lock();
    local = search_local_rows(hold.db(), search_text, track_rows);
  }
  local.tracks = local_track_json(index, track_rows);

  auto albums = merged_albums_found(take_list(answer, "albums"), std::move(local.albums), index);
  auto tracks = merged_tracks_found(context, take_list(answer, "tracks"), std::move(local.tracks), index);
  auto artists = merged_artists_found(take_list(answer, "artists"), std::move(local.artists));
  answer["albums"] = std::move(albums);
  answer["artists"] = std::move(artists);
  answer["tracks"] = std::move(tracks);
  return answer;
}

}  // namespace sonvella
