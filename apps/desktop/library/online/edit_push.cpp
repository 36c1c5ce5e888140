/*
 * Brings local edits to the online copies of an album or track: tags, a cover, a release match, or
 * a full comparison after which only the differences are sent. Pushes wait in one queue, and a
 * single thread, started when needed, runs them one after another. For an album, its linked tracks
 * are grouped by online album and each group gets its own requests; the first failed request ends
 * that push. The library lock is taken for database steps and released before each request.
 */
#include "apps/desktop/library/online/edit_push.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "apps/desktop/core/app.h"
#include "apps/desktop/library/api/album_art.h"
#include "apps/desktop/library/api/album_order.h"
#include "apps/desktop/library/api/links.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/database/local_ids.h"
#include "apps/desktop/library/online/lookup.h"
#include "apps/desktop/library/scan/online_hooks.h"
#include "apps/desktop/library/scan/scan.h"
#include "apps/desktop/service/account.h"
#include "apps/desktop/service/service_address.h"
#include "common/json_integer.h"

namespace sonvella {
namespace {

// These go with the album's request, taken from one track that stands for the group; the keys in
// the next list go with each track's own request. changed_extra_tags looks at no other keys.
const std::vector<std::string> album_keys = {"label", "catalogNumber", "releaseType", "compilation",
                                             "originalYear", "albumSort", "albumArtistSort"};
const std::vector<std::string> track_keys = {"composer", "conductor", "comment", "grouping", "discSubtitle", "artistSort"};

// Carries its own session and address, so a push that waits through a change of account still goes
// where the edit was made. The library is kept alive by the job, but the app is a plain pointer
// and must outlive the push thread.
struct PushJob {
  App* app;
  std::shared_ptr<Library> library;
  Session session;
  std::string base;
  OnlineEditPush push;
};

// The one FIFO of pushes and its one thread: a batch edit of thousands of tracks queues thousands
// of pushes, which must not each hold a thread while they wait their turn.
struct PushQueue {
  // Guards the other members; `changed` is waited on with it.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<PushJob> jobs;
  std::thread thread;
  bool stopping = false;
  std::size_t threads_started = 0;
};
// Built on first use and destroyed at exit. Destroying a std::thread that is still joinable ends
// the process, so stop_edit_pushes must run before then if a push was ever queued.
PushQueue& push_queue() {
  static PushQueue queue;
  return queue;
}

std::string album_path(const std::string& album) { return "/api/library/albums/" + encode_path_segment(album); }
std::string track_path(const std::string& track) { return "/api/library/tracks/" + encode_path_segment(track); }

// A status outside 200 to 299 becomes the error text. A success whose body isn't JSON, an empty
// one included, becomes JSON null, which `member` accepts, so callers can look for an id without
// checking first.
std::expected<nlohmann::json, std::string> send_json_request(const std::string& base, const Session& session,
                                                             const std::string& method, const std::string& path,
                                                             const std::optional<nlohmann::json>& value) {
  auto answer = server_request(base, method, path, {{"content-type", "application/json"}},
                               value ? value->dump() : std::string(), &session);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status < 200 || answer->status > 299) return std::unexpected(server_error_message(*answer));
  // With exceptions turned off, a body that can't be parsed gives a discarded value instead of
  // throwing.
  auto parsed = nlohmann::json::parse(answer->body, nullptr, false);
  return parsed.is_discarded() ? nlohmann::json(nullptr) : parsed;
}

// Gives a shared null for a missing member or a value that isn't an object, so calls can be
// nested. The reference otherwise points into `value`, which must outlive it.
const nlohmann::json& member(const nlohmann::json& value, const char* name) {
  static const nlohmann::json null_value;
  if (!value.is_object()) return null_value;
  const auto found = value.find(name);
  return found == value.end() ? null_value : *found;
}

std::optional<std::string> non_empty_text(const nlohmann::json& value) {
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) return std::nullopt;
  return value.get<std::string>();
}

// A whole number within the signed 64-bit range, as the service writes it.
std::optional<std::int64_t> integer_of(const nlohmann::json& value) {
  return json_integer<std::int64_t>(value);
}

std::optional<std::string> text_of(const nlohmann::json& value) {
  return value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
}

nlohmann::json optional_json(const std::optional<std::int64_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

void set_link_album(Library& library, const Session& session, const std::vector<std::pair<std::string, std::string>>& pairs,
                    const std::optional<std::string>& server_album_id) {
  // An answer without an album id leaves the links as they are, instead of wiping the id they
  // hold.
  if (!server_album_id || server_album_id->empty()) return;
  const auto account = account_key(session);
  auto hold = library.conn.lock();
  auto statement = hold->prepare("UPDATE links SET server_album_id = ?3 WHERE account = ?1 AND track_id = ?2");
  if (!statement) return;
  for (const auto& [local, server] : pairs) {
    statement->reset();
    statement->bind(1, account).bind(2, local).bind(3, *server_album_id);
    (void)statement->run();
  }
}

// Cuts the edit down to one online album and replaces local track ids with online ones. With
// tracks "a" and "b" in the body and only ("a", "s1") in the group, the copy lists one track with
// the id "s1". The other members stay as they are.
nlohmann::json tags_body_for_group(const nlohmann::json& body, const OnlineAlbumGroup& group) {
  nlohmann::json copy = body;
  if (!copy.is_object() || !copy.contains("tracks") || !copy["tracks"].is_array()) return copy;
  nlohmann::json tracks = nlohmann::json::array();
  for (const auto& element : body["tracks"]) {
    const auto id = text_of(member(element, "id"));
    if (!element.is_object() || !id) continue;
    for (const auto& [local, server] : group.tracks) {
      if (local != *id) continue;
      auto kept = element;
      kept["id"] = server;
      tracks.push_back(std::move(kept));
      break;
    }
  }
  copy["tracks"] = std::move(tracks);
  return copy;
}

// Fetches each group's online album, compares it with the local rows and sends only what differs,
// the local value winning. An error leaves the groups already handled changed online.
std::expected<PushResult, std::string> push_resync(Library& library, const Session& session, const std::string& base,
                                                   const std::vector<TrackRow>& rows,
                                                   const std::vector<OnlineAlbumGroup>& groups) {
  const auto row_of = [&](const std::string& id) -> const TrackRow* {
    for (const auto& row : rows)
      if (row.id == id) return &row;
    return nullptr;
  };
  for (const auto& group : groups) {
    const auto album = album_path(group.server_album_id);
    auto answer = send_json_request(base, session, "GET", album, std::nullopt);
    if (!answer) return std::unexpected(answer.error());
    const auto& online_album = member(*answer, "album");
    const auto& listed = member(*answer, "tracks");
    const auto online_copy = [&](const std::string& server_id) -> const nlohmann::json* {
      // A track that isn't listed online gives null, and the callers pass over it.
      if (!listed.is_array()) return nullptr;
      for (const auto& track : listed)
        if (track.is_object() && text_of(member(track, "id")) == server_id) return &track;
      return nullptr;
    };
    // The group's first track in the order of `rows` supplies the album-wide values: name, artist,
    // year, genre and album tags.
    const TrackRow* first = nullptr;
    for (const auto& row : rows) {
      for (const auto& pair : group.tracks)
        if (pair.first == row.id) first = &row;
      if (first) break;
    }
    nlohmann::json album_body = nlohmann::json::object();
    if (first) {
      // The local names "Unknown Album" and "Unknown Artist" are never sent, so they can't replace
      // a real name online.
      if (text_of(member(online_album, "name")) != first->album && first->album != "Unknown Album")
        album_body["name"] = first->album;
      if (text_of(member(online_album, "artist")) != first->album_artist && first->album_artist != "Unknown Artist")
        album_body["albumArtist"] = first->album_artist;
      // No year on both sides is equal and sends nothing; a year of 1999 online and none here
      // sends null.
      if (integer_of(member(online_album, "year")) != first->year) album_body["year"] = optional_json(first->year);
      if (text_of(member(online_album, "genre")) != first->genre)
        album_body["genre"] = first->genre ? nlohmann::json(*first->genre) : nlohmann::json(nullptr);
      for (const auto& [local, server] : group.tracks) {
        if (local != first->id) continue;
        if (const auto* copy = online_copy(server)) {
          // Album-wide extra tags are compared with those on the online copy of this same track.
          auto tags = changed_extra_tags(first->extra_tags, member(*copy, "extra"), album_keys);
          if (!tags.empty()) album_body["tags"] = std::move(tags);
        }
        break;
      }
    }
    nlohmann::json entries = nlohmann::json::array();
    std::vector<std::pair<std::string, nlohmann::json>> track_patches;
    for (const auto& [local, server] : group.tracks) {
      const auto* row = row_of(local);
      const auto* copy = online_copy(server);
      if (!row || !copy) continue;
      // Both numbers are sent even when one differs: disc 1, track 3 online and disc 1, track 4
      // here gives an entry with disc 1 and track 4. These entries travel in the album's request,
      // not in the tracks' own.
      if (integer_of(member(*copy, "trackNo")) != row->track_no || integer_of(member(*copy, "discNo")) != row->disc_no)
        entries.push_back({{"discNo", optional_json(row->disc_no)}, {"id", server}, {"trackNo", optional_json(row->track_no)}});
      nlohmann::json body = nlohmann::json::object();
      // An empty local title is never sent.
      if (text_of(member(*copy, "title")) != row->title && !row->title.empty()) body["title"] = row->title;
      if (text_of(member(*copy, "artist")) != row->artist && row->artist != "Unknown Artist") body["artist"] = row->artist;
      auto tags = changed_extra_tags(row->extra_tags, member(*copy, "extra"), track_keys);
      if (!tags.empty()) body["tags"] = std::move(tags);
      if (!body.empty()) track_patches.emplace_back(server, std::move(body));
    }
    if (!entries.empty()) album_body["tracks"] = std::move(entries);
    // Skipped when nothing differs. It goes before the track requests, and the album id from its
    // answer is stored at once, so a track request that fails later doesn't lose the new id.
    if (!album_body.empty()) {
      auto patched = send_json_request(base, session, "PATCH", album, album_body);
      if (!patched) return std::unexpected(patched.error());
      set_link_album(library, session, group.tracks, non_empty_text(member(member(*patched, "album"), "id")));
    }
    for (const auto& [server, body] : track_patches) {
      auto patched = send_json_request(base, session, "PATCH", track_path(server), body);
      if (!patched) return std::unexpected(patched.error());
    }
  }
  return groups.empty() ? PushResult::unchanged : PushResult::changed;
}

// Runs without the queue's mutex, so further edits can be queued during the requests. A failed
// push is printed and not tried again.
void run_push(PushJob& job) {
  const auto result = push_album_edit(*job.library, job.session, job.base, job.push);
  if (!result) {
    const auto line = fmt::format("The edit didn't reach the online copy: {}\n", result.error());
    std::fwrite(line.data(), 1, line.size(), stderr);
  } else if (*result == PushResult::changed) {
    emit_library_changed(*job.app);
  }
}

void push_thread() {
  auto& queue = push_queue();
  for (;;) {
    std::optional<PushJob> job;
    {
      std::unique_lock lock(queue.mutex);
      // The condition is tested before sleeping and after each wake, so a job queued before the
      // wait began isn't missed and a stray wake does nothing.
      queue.changed.wait(lock, [&] { return !queue.jobs.empty() || queue.stopping; });
      // Tested on the queue rather than on `stopping`: jobs still waiting when a stop is asked for
      // are run before the thread ends.
      if (queue.jobs.empty()) return;
      job = std::move(queue.jobs.front());
      queue.jobs.pop_front();
    }
    run_push(*job);
  }
}

}  // namespace

// Gives the local value of each listed key that differs online. A key missing on both sides
// compares as null with null and is left out; one that is only online comes back as null.
nlohmann::json changed_extra_tags(const ExtraTags& tags, const nlohmann::json& online_extra,
                                  const std::vector<std::string>& keys) {
  const auto local = extra_tags_to_json(tags);
  nlohmann::json changed = nlohmann::json::object();
  for (const auto& key : keys) {
    const auto& here = member(local, key.c_str());
    const auto& there = member(online_extra, key.c_str());
    // nlohmann compares an integer and a whole float as equal; the service's stored form counts.
    const bool same = here == there && here.is_number_float() == there.is_number_float();
    if (!same) changed[key] = here;
  }
  return changed;
}

// Returns all the album's rows in album order, linked or not, and its linked tracks grouped by
// online album. A link whose online album id is still empty joins no group.
std::pair<std::vector<TrackRow>, std::vector<OnlineAlbumGroup>> album_tracks_with_links(Library& library,
                                                                                       const Session& session,
                                                                                       const std::string& album_id) {
  std::vector<TrackRow> rows;
  std::unordered_map<std::string, LinkRow> links;
  {
    // Rows and links are read under one hold of the lock, so they describe the same moment.
    auto hold = library.conn.lock();
    rows = query_tracks(hold.db(), "WHERE album_id = ?1", {album_id});
    sort_track_rows_in_album_order(rows);
    links = links_by_track(hold.db(), session);
  }
  std::vector<OnlineAlbumGroup> groups;
  for (const auto& row : rows) {
    const auto link = links.find(row.id);
    if (link == links.end() || link->second.server_album_id.empty()) continue;
    const auto& album = link->second.server_album_id;
    // Groups stand in the order their first track appears: rows a, b, c linked to X, Y, X give X
    // with a and c, then Y with b.
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.server_album_id == album; });
    // Inserting may move the groups in memory, so the iterator is taken from the insert's result.
    if (group == groups.end()) group = groups.insert(groups.end(), OnlineAlbumGroup{album, {}});
    group->tracks.emplace_back(row.id, link->second.server_track_id);
  }
  return {std::move(rows), std::move(groups)};
}

// Handles each kind of push in its own branch and returns from it. An album without links, or a
// track without one, is `unchanged` and sends nothing. When a request fails, groups already sent
// keep their change online.
std::expected<PushResult, std::string> push_album_edit(Library& library, const Session& session, const std::string& base,
                                                       const OnlineEditPush& push) {
  if (const auto* tags = std::get_if<AlbumTagsPush>(&push)) {
    const auto groups = album_tracks_with_links(library, session, tags->album_id).second;
    for (const auto& group : groups) {
      auto answer = send_json_request(base, session, "PATCH", album_path(group.server_album_id),
                                      tags_body_for_group(tags->body, group));
      if (!answer) return std::unexpected(answer.error());
      set_link_album(library, session, group.tracks, non_empty_text(member(member(*answer, "album"), "id")));
    }
    return groups.empty() ? PushResult::unchanged : PushResult::changed;
  }
  if (const auto* track = std::get_if<TrackTagsPush>(&push)) {
    std::optional<std::string> server_track;
    {
      auto hold = library.conn.lock();
      const auto links = links_by_track(hold.db(), session);
      // The id is copied out so that the request can run after the lock is released.
      if (const auto found = links.find(track->track_id); found != links.end()) server_track = found->second.server_track_id;
    }
    if (!server_track) return PushResult::unchanged;
    auto answer = send_json_request(base, session, "PATCH", track_path(*server_track), track->body);
    if (!answer) return std::unexpected(answer.error());
    return PushResult::changed;
  }
  if (const auto* cover = std::get_if<AlbumCoverPush>(&push)) {
    const auto [rows, groups] = album_tracks_with_links(library, session, cover->album_id);
    if (rows.empty()) return PushResult::unchanged;
    // Finding the rows needs the database and so the lock; the picture itself is read after it is
    // released.
    std::vector<TrackRow> first_rows;
    {
      auto hold = library.conn.lock();
      first_rows = cover_rows(hold.db(), rows.front().id);
    }
    const auto picture = cover_of_rows(first_rows);  // files read without the library lock
    if (!picture) return PushResult::unchanged;
    for (const auto& group : groups) {
      // Sends the picture's bytes rather than JSON, so it bypasses send_json_request and has to
      // check the status itself. Every group gets the same picture.
      auto answer = server_request(base, "PUT", album_path(group.server_album_id) + "/art?embed=true",
                                   {{"content-type", picture->mime_type}}, picture->data, &session);
      if (!answer) return std::unexpected(answer.error());
      if (answer->status < 200 || answer->status > 299) return std::unexpected(server_error_message(*answer));
    }
    return groups.empty() ? PushResult::unchanged : PushResult::changed;
  }
  if (const auto* match = std::get_if<AlbumMatchPush>(&push)) {
    const auto groups = album_tracks_with_links(library, session, match->album_id).second;
    for (const auto& group : groups) {
      auto answer = send_json_request(base, session, "POST", album_path(group.server_album_id) + "/match",
                                      nlohmann::json{{"releaseMbid", match->release_mbid}});
      if (!answer) return std::unexpected(answer.error());
      // The match answer holds the id one level deeper than the tags answer, at album, album, id.
      set_link_album(library, session, group.tracks,
                     non_empty_text(member(member(member(*answer, "album"), "album"), "id")));
    }
    return groups.empty() ? PushResult::unchanged : PushResult::changed;
  }
  // Reached only when no branch above matched. std::get throws for any other kind, so a kind added
  // to the variant needs its own branch before this line.
  const auto& resync = std::get<AlbumResyncPush>(push);
  const auto [rows, groups] = album_tracks_with_links(library, session, resync.album_id);
  return push_resync(library, session, base, rows, groups);
}

// Tag edits carry their changes along. An undo brings only the album id, so it becomes a full
// comparison with the online copy.
OnlineEditPush online_edit_push(const EditPush& push) {
  switch (push.kind) {
    case EditPush::Kind::album_tags: return AlbumTagsPush{push.changes, push.album_id};
    case EditPush::Kind::track_tags: return TrackTagsPush{push.changes, push.track_id};
    case EditPush::Kind::art: return AlbumCoverPush{push.album_id};
    case EditPush::Kind::match: return AlbumMatchPush{push.album_id, push.release_mbid};
    case EditPush::Kind::undo: break;
  }
  return AlbumResyncPush{push.album_id};
}

// Does nothing while signed out or without a library. The account and address are read now, not
// when the push gets its turn.
void start_online_edit_push(App& app, OnlineEditPush push) {
  auto session = load_session(app);
  if (!session) return;
  auto library = app.state<Library>();
  if (!library) return;
  queue_album_edit_push(app, std::move(library), std::move(*session), server_base_url(app), std::move(push));
}

void queue_album_edit_push(App& app, std::shared_ptr<Library> library, Session session, std::string base,
                           OnlineEditPush push) {
  PushJob job{&app, std::move(library), std::move(session), std::move(base), std::move(push)};
  auto& queue = push_queue();
  {
    std::lock_guard lock(queue.mutex);
    queue.jobs.push_back(std::move(job));
    // True for the first push and again after a stop. Testing and starting under the mutex keeps
    // two callers from each starting a thread.
    if (!queue.thread.joinable()) {
      // Left set from an earlier stop, this would make the new thread end as soon as the queue ran
      // empty.
      queue.stopping = false;
      queue.thread = std::thread(push_thread);
      ++queue.threads_started;
    }
  }
  queue.changed.notify_one();
}

// Blocks until the queued pushes have run, requests included. It must not be called from the push
// thread, which can't join itself.
void stop_edit_pushes() {
  auto& queue = push_queue();
  std::thread thread;
  {
    std::lock_guard lock(queue.mutex);
    queue.stopping = true;
    // Moved out so that the join happens without the mutex, which the thread needs to finish its
    // jobs. The member is then no longer joinable, so a second stop has nothing to join and a
    // later push starts a new thread.
    thread = std::move(queue.thread);
  }
  queue.changed.notify_all();
  if (thread.joinable()) thread.join();
}

std::size_t edit_push_threads_started() {
  auto& queue = push_queue();
  std::lock_guard lock(queue.mutex);
  return queue.threads_started;
}

}  // namespace sonvella
