/*
 * Turns local track rows into the JSON that describes an album to the matching service, and turns
 * the service's plan back into tag edits. Applying a plan reads the album's rows, builds one edit
 * per track, writes the files and then stores a `matches` row under the edit id that the write
 * returned. The match state finds its way back through that same id: it asks which edit an undo
 * would take back and looks for a `matches` row belonging to it. The library lock is taken in
 * short scopes around the database reads and inserts, and is not held while the files are written.
 */
#include "apps/desktop/library/api/release_match.h"

#include <cmath>
#include <limits>
#include <map>

#include "apps/desktop/library/api/album_json.h"
#include "apps/desktop/library/api/tag_edits.h"
#include "apps/desktop/library/api/track_json.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/edit/safe_write.h"
#include "apps/desktop/library/edit/undo.h"
#include "apps/desktop/library/scan/track_rows.h"
#include "common/json_integer.h"
#include "common/text.h"

namespace sonvella {
namespace {

// Returns a reference into `object` or to one shared empty object, so callers can go on searching
// a missing or misshapen part without checks. The reference is good only as long as `object`
// lives.
const nlohmann::json& object_member(const nlohmann::json& object, const char* key) {
  static const nlohmann::json empty = nlohmann::json::object();
  if (!object.is_object()) return empty;
  const auto found = object.find(key);
  return found != object.end() && found->is_object() ? *found : empty;
}

std::string string_member_or_empty(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// An empty string in the plan counts as a value to set; only a missing or non-string member keeps
// the tag.
FieldChange<std::string> text_or_keep(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found != object.end() && found->is_string()) return FieldChange<std::string>::set(found->get<std::string>());
  return Keep{};
}

// A plan's track and disc numbers have no upper bound but what a file can hold: beyond 32 bits the
// number is kept, never cut down to another one.
FieldChange<std::uint32_t> plan_number(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return Keep{};
  const auto value = json_integer<std::uint32_t>(*found);
  if (!value) return Keep{};
  return FieldChange<std::uint32_t>::set(*value);
}

nlohmann::json optional_number(const std::optional<std::int64_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

// Album-wide values come from the first row, which is read without a check, so an empty list must
// be turned away by the caller.
nlohmann::json release_plan_body(const std::vector<TrackRow>& rows) {
  const TrackRow& first = rows.front();
  nlohmann::json body = nlohmann::json::object();
  // The placeholder name is sent as null, in whatever ASCII case it is written, so the service
  // doesn't search for an artist called "Unknown Artist".
  body["artist"] = iequals_ascii(first.album_artist, "unknown artist") ? nlohmann::json(nullptr)
                                                                        : nlohmann::json(first.album_artist);
  body["name"] = iequals_ascii(first.album, "unknown album") ? nlohmann::json(nullptr) : nlohmann::json(first.album);
  std::optional<std::int64_t> year;
  nlohmann::json tracks = nlohmann::json::array();
  for (const auto& row : rows) {
    // The earliest year found wins and rows without one are passed over: 1999, none and 1997 give
    // 1997.
    if (row.year && (!year || *row.year < *year)) year = row.year;
    nlohmann::json track = nlohmann::json::object();
    track["discNo"] = optional_number(row.disc_no);
    // Rounded to whole seconds, halves away from zero, and sent as a floating-point number.
    track["duration"] = std::isfinite(row.duration) ? nlohmann::json(std::round(row.duration)) : nlohmann::json(nullptr);
    track["id"] = row.id;
    track["title"] = row.title;
    track["trackNo"] = optional_number(row.track_no);
    tracks.push_back(std::move(track));
  }
  body["tracks"] = std::move(tracks);
  body["year"] = optional_number(year);
  return body;
}

nlohmann::json release_find_body(const std::vector<TrackRow>& rows, const std::optional<std::string>& query) {
  auto body = release_plan_body(rows);
  // Taken by reference, so the ids are erased from the body itself and not from copies.
  for (auto& track : body["tracks"]) track.erase("id");
  if (query) body["query"] = *query;
  return body;
}

std::expected<std::string, std::string> apply_release_match(Library& library, std::string_view album_id,
                                                            const nlohmann::json& plan, CoverBytes cover) {
  std::vector<TrackRow> rows;
  {
    // The scope ends the lock before the files are written: `write_tags_safely` is given the whole
    // library and must be called without it.
    auto hold = library.conn.lock();
    rows = album_track_rows(hold.db(), album_id);
  }
  if (rows.empty()) return std::unexpected(std::string("Album not found"));
  // Both are references into `plan`, or to the shared empty object when the part is missing, so a
  // plan without "edit" or "candidate" still runs through the code below.
  const auto& edit_part = object_member(plan, "edit");
  const auto& candidate = object_member(plan, "candidate");
  // Maps track ids to elements inside `plan` without copying them, so `plan` must stay unchanged
  // while the edits are built. If an id occurs twice, the later element wins, and an id that isn't
  // in the album is never looked up.
  std::map<std::string, const nlohmann::json*, std::less<>> per_track;
  if (const auto tracks = edit_part.find("tracks"); tracks != edit_part.end() && tracks->is_array())
    for (const auto& element : *tracks)
      if (element.is_object())
        if (const auto id = element.find("id"); id != element.end() && id->is_string())
          per_track[id->get<std::string>()] = &element;
  const std::string release_mbid = string_member_or_empty(candidate, "releaseMbid");
  const auto release_group_mbid = text_or_keep(candidate, "releaseGroupMbid");
  const auto artist_mbid = text_or_keep(candidate, "artistMbid");
  const std::string title = string_member_or_empty(candidate, "title");
  // A Discogs release has no MusicBrainz id to write; it is still recorded.
  const bool writes_release = !release_mbid.empty() && !release_mbid.starts_with("discogs:");

  EditList edits;
  // Each track of the album gets an edit, even one the plan doesn't list: the album's name,
  // artist, genre and year must be treated alike in its files, or the album could fall apart into
  // several.
  for (const auto& row : rows) {
    TagEdit edit;
    edit.album = text_change(edit_part, "name");
    edit.album_artist = text_change(edit_part, "albumArtist");
    edit.genre = text_change(edit_part, "genre");
    edit.year = number_change(edit_part, "year");
    if (const auto element = per_track.find(row.id); element != per_track.end()) {
      edit.title = text_or_keep(*element->second, "title");
      edit.artist = text_or_keep(*element->second, "artist");
      edit.track_no = plan_number(*element->second, "trackNo");
      edit.disc_no = plan_number(*element->second, "discNo");
    }
    if (cover) edit.cover = FieldChange<CoverBytes>::set(cover);
    // For an id such as "discogs:123" this change is left out of the edit, while the `matches` row
    // below still stores the id.
    if (writes_release) edit.release_mbid = FieldChange<std::string>::set(release_mbid);
    edit.release_group_mbid = release_group_mbid;
    edit.album_artist_mbid = artist_mbid;
    edits.push_back({row.id, std::move(edit)});
  }
  // A failure returns before anything is recorded, so no `matches` row is stored for an edit that
  // didn't succeed.
  const auto edit_id = write_tags_safely(library, edits);
  if (!edit_id) return std::unexpected(edit_id.error());
  {
    // Recorded under the edit's own id: a newest-row lookup could find another edit made since.
    auto hold = library.conn.lock();
    // The files are already changed at this point, so a failed insert isn't reported as an error;
    // the match then just doesn't show up as applied.
    if (auto insert = hold->prepare(
            "INSERT OR REPLACE INTO matches (edit_id, release_mbid, title, applied_at) VALUES (?1, ?2, ?3, ?4)")) {
      insert->bind(1, *edit_id).bind(2, release_mbid).bind(3, title).bind(4, unix_now_seconds());
      (void)insert->run();
    }
  }
  // Looked up again through the first track, because the new tags may have moved it to another
  // album id than the one passed in.
  return album_id_of_track(library, rows.front().id);
}

// Starts from a complete "none" state and fills in what the queries find, so a failed read simply
// leaves the default in place.
nlohmann::json album_match_state(Library& library, std::string_view album_id) {
  std::vector<TrackRow> rows;
  {
    auto hold = library.conn.lock();
    rows = album_track_rows(hold.db(), album_id);
  }
  nlohmann::json state = nlohmann::json::object();
  state["albumId"] = std::string(album_id);
  state["applied"] = nullptr;
  state["checkedAt"] = nullptr;
  state["lookups"] = true;
  state["releaseMbid"] = nullptr;
  state["status"] = "none";
  state["suggestions"] = nlohmann::json::array();
  // Held from here to the return, so the release id, the newest edit and its `matches` row are
  // read with no other holder of the lock changing them in between.
  auto hold = library.conn.lock();
  if (auto query = hold->prepare("SELECT release_mbid FROM tracks WHERE album_id = ?1 AND release_mbid IS NOT NULL LIMIT 1")) {
    query->bind(1, album_id);
    // The step may have failed, or succeeded without a row; both are ruled out before a column is
    // read.
    if (auto row = query->step(); row && *row && query->is_text(0)) state["releaseMbid"] = query->text(0);
  }
  // The edit an undo of the album would take back.
  std::vector<std::string> track_ids;
  for (const auto& row : rows) track_ids.push_back(row.id);
  const auto newest = edit_to_undo(hold.db(), track_ids);
  if (!newest) return state;
  // Only the newest edit is asked about. If the tags were edited by hand after a match, that edit
  // has no `matches` row, so "applied" stays null and the status stays "none", even though a
  // release id may still be shown.
  if (auto query = hold->prepare("SELECT release_mbid, title, applied_at FROM matches WHERE edit_id = ?1")) {
    query->bind(1, *newest);
    if (auto row = query->step(); row && *row) {
      state["applied"] = nlohmann::json{{"appliedAt", utc_time_text(query->integer(2))},
                                        {"canUndo", true},
                                        {"mode", "manual"},
                                        {"releaseMbid", query->text(0)},
                                        {"title", query->text(1)}};
      state["status"] = "confirmed";
    }
  }
  return state;
}

}  // namespace sonvella
