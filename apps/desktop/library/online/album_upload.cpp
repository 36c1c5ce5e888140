/*
 * Takes the waiting queue rows of one local album through hashing, a single link lookup and the
 * uploads, and records each result in the links or outbox table. upload_outbox drives the steps in
 * that order: a file that fails its check drops out, a known copy is linked or left for
 * confirmation, and the rest are sent. The library lock is held in short blocks, so that file
 * reads and requests run without it. A final pass over the links fills in online album ids that
 * are still empty.
 */
#include "apps/desktop/library/online/album_upload.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "apps/desktop/library/api/album_order.h"
#include "apps/desktop/library/api/links.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/database/path_text.h"
#include "apps/desktop/library/online/transfer.h"
#include "apps/desktop/library/online/upload_status.h"
#include "apps/desktop/library/tags/folder_cover.h"
#include "apps/desktop/library/tags/tag_reader.h"
#include "apps/desktop/service/account.h"
#include "common/text.h"

namespace sonvella {
namespace {

// An item whose file could be read, with the hash that later matches it to the service's link
// answers.
struct CheckedItem {
  WaitingUpload item;
  std::string sha256;
};

std::string text_member(const nlohmann::json& answer, const char* name) {
  if (!answer.is_object()) return {};
  const auto found = answer.find(name);
  return found != answer.end() && found->is_string() ? found->get<std::string>() : std::string();
}

LinkQuery query_for(const CheckedItem& checked) {
  const auto& track = checked.item.track;
  LinkQuery query{checked.sha256, track.size, std::nullopt};
  // A row already decided as "upload" asks only by hash; for other rows the tags are sent too, so
  // that a similar online track can be found.
  if (checked.item.decision != "upload")
    query.near = LinkQuery::Near{track.album, track.title, track.track_no, track.disc_no, track.duration};
  return query;
}

// Records the service's last answer for a sent file: linked, or the row 'failed' with its reason.
void handle_final_answer(Library& library, const Session& session, const CheckedItem& checked,
                         const nlohmann::json& answer) {
  const auto& id = checked.item.track.id;
  const auto status = text_member(answer, "status");
  auto hold = library.conn.lock();
  if (status == "skipped") {
    // This link is stored with an empty album id, which fill_link_album_ids looks for at the end
    // of the upload.
    link_track(hold.db(), session, id, text_member(answer, "trackId"), "", checked.sha256, "hash");
  } else if (status == "added") {
    link_track(hold.db(), session, id, text_member(answer, "trackId"), text_member(answer, "albumId"), checked.sha256,
               "upload");
  } else {
    auto reason = text_member(answer, "reason");
    // text_member gives empty text both for a missing reason and for an empty one, so presence is
    // tested separately: only a missing or non-text reason gets the general sentence.
    const bool has_reason = answer.is_object() && answer.contains("reason") && answer["reason"].is_string();
    if (auto statement =
            hold->prepare("UPDATE outbox SET state = 'failed', error = ?3 WHERE account = ?1 AND track_id = ?2")) {
      statement->bind(1, account_key(session)).bind(2, id).bind(3, has_reason ? reason : "The server didn't take this file");
      (void)statement->run();
    }
  }
}

// Whether the file holds a picture of its own, by the tag reader's answer. The row's has_art can't
// tell: a cover file lying beside the track sets it too. A row without it has no picture to look for.
bool embeds_picture(const TrackRow& track) {
  if (!track.has_art) return false;
  const auto tags = read_tags(path_from_stored_text(track.path));
  // A file whose tags can't be read counts as having no picture.
  return tags && tags->has_art;
}

// Changes the waiting rows of the whole account, not just of the album being sent; rows in another
// state keep it.
void mark_queue_full(Library& library, const Session& session, const std::string& sentence) {
  auto hold = library.conn.lock();
  if (auto statement =
          hold->prepare("UPDATE outbox SET state = 'full', error = ?2 WHERE account = ?1 AND state = 'waiting'")) {
    statement->bind(1, account_key(session)).bind(2, sentence);
    (void)statement->run();
  }
}

}  // namespace

std::string upload_relative_path(std::string_view path, std::string_view folder) {
  namespace fs = std::filesystem;
  const fs::path file{std::string(path)};
  const fs::path root{std::string(folder)};
  std::vector<std::string> parts;
  // A folder path ending in "/" has an empty last part: its name is the one before it.
  const auto folder_name = root.has_filename() ? root.filename() : root.parent_path().filename();
  if (!folder_name.empty()) parts.push_back(encode_utf8(decode_utf8_lossy(folder_name.string())));
  // Works on the text of the paths alone and touches no file. The result is empty when one path is
  // absolute and the other isn't, and the whole path is then used.
  const auto relative = file.lexically_relative(root);
  // For "/mnt/x.flac" and the folder "/srv/Music" the relative path is "../../mnt/x.flac", so the
  // whole path is taken and the result is "Music/\/mnt/x.flac".
  const bool below = !relative.empty() && *relative.begin() != "..";
  for (const auto& part : below ? relative : file) {
    const auto text = part.string();
    if (text.empty()) continue;  // the empty last part of a path ending in "/"
    // The root of an absolute path stands as a single backslash, as the service reads it.
    parts.push_back(text == "/" ? "\\" : encode_utf8(decode_utf8_lossy(text)));
  }
  std::string joined;
  for (const auto& part : parts) {
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

void send_folder_cover(const std::vector<WaitingUpload>& send_list, const Session& session, const std::string& base) {
  if (send_list.empty()) return;
  const auto& first = send_list.front().track;
  const auto cover = find_folder_cover(path_from_stored_text(first.path));
  if (!cover) return;
  // One embedded picture among the items is enough to hold the cover back. This comes after the
  // cover search, because it may open each file.
  for (const auto& item : send_list)
    if (embeds_picture(item.track)) return;
  auto bytes = read_folder_cover(*cover);
  if (!bytes) return;
  send_whole_file(session, base, upload_relative_path(cover->string(), first.folder), std::move(*bytes));
}

// Works in three steps so that the lock isn't held during the request: copy the incomplete links,
// ask the service, then take the lock again and store the answers.
std::expected<void, LinkError> fill_link_album_ids(Library& library, const Session& session, const std::string& base) {
  const auto account = account_key(session);
  std::vector<std::pair<std::string, std::string>> unknown;  // track id, sha256
  {
    auto hold = library.conn.lock();
    auto statement = hold->prepare("SELECT track_id, sha256 FROM links WHERE account = ?1 AND server_album_id = ''");
    if (!statement) return std::unexpected(LinkError::failed(statement.error()));
    statement->bind(1, account);
    for (;;) {
      const auto stepped = statement->step();
      if (!stepped) return std::unexpected(LinkError::failed(stepped.error()));
      if (!*stepped) break;
      unknown.emplace_back(statement->text(0), statement->text(1));
    }
  }
  if (unknown.empty()) return {};
  std::vector<LinkQuery> queries;
  // Only the hash identifies the file here; the size is 0 and no tags are given, so no near copies
  // are asked for.
  for (const auto& [track, sha256] : unknown) queries.push_back(LinkQuery{sha256, 0, std::nullopt});
  const auto links = post_links(base, &session, std::move(queries));
  // A failed request isn't an error for the caller: the links keep their empty album id and are
  // picked up again by the next call.
  if (!links) return {};
  auto hold = library.conn.lock();
  auto update =
      hold->prepare("UPDATE links SET server_track_id = ?3, server_album_id = ?4 WHERE account = ?1 AND track_id = ?2");
  if (!update) return {};
  for (const auto& [track, sha256] : unknown) {
    // Two local tracks with the same content share a hash and both take the same answer.
    const auto found = std::find_if(links->begin(), links->end(), [&](const ServerLink& l) { return l.sha256 == sha256; });
    if (found == links->end()) continue;
    // One prepared statement serves all the rows, so it is reset before each new binding.
    update->reset();
    update->bind(1, account).bind(2, track).bind(3, found->track_id).bind(4, found->album_id);
    (void)update->run();
  }
  return {};
}

std::expected<void, LinkError> upload_outbox(App& app, Library& library, const Session& session,
                                             const std::string& base, std::string_view album_id) {
  std::vector<WaitingUpload> items;
  std::map<std::string, std::string> damaged;
  {
    auto hold = library.conn.lock();
    auto tracks = query_tracks(hold.db(), "WHERE album_id = ?1", {std::string(album_id)});
    sort_track_rows_in_album_order(tracks);
    // Read before the loop below, which moves the tracks out of the list.
    damaged = track_read_errors(hold.db(), tracks);
    for (auto& track : tracks)
      if (auto item = waiting_upload_row(hold.db(), session, std::move(track))) items.push_back(std::move(*item));
  }
  // Leaves before the status is set, so an album with nothing waiting shows no "checking".
  if (items.empty()) return {};
  set_upload_status({std::string(album_id), items.front().track.album, "", "checking"});
  notify_online_changed(app);

  std::vector<CheckedItem> checked;
  for (auto& item : items) {
    const auto& track = item.track;
    std::optional<std::string> failure;
    std::string sha256;
    // The tests run from the cheapest to the dearest, and the file is opened only by the last one;
    // a missing, cloud-only or damaged file is never hashed here.
    if (track.missing) {
      failure = "Drive not connected";
    } else if (track.placeholder) {
      failure = "Not downloaded from the cloud";
    } else if (const auto found = damaged.find(track.id); found != damaged.end()) {
      failure = found->second;  // as the scan found it: hashing a huge damaged file could take minutes
    } else if (auto hash = file_sha256(library, track.path); !hash) {
      failure = "Couldn't read the file: " + hash.error();
    } else {
      sha256 = std::move(*hash);
    }
    if (failure) {
      // Only this row fails; the other files of the album go on.
      set_outbox_state(library, session, track.id, "failed", failure);
      continue;
    }
    // `track` refers into the item moved here, so it must not be used after this line.
    checked.push_back({std::move(item), std::move(sha256)});
  }

  std::vector<LinkQuery> queries;
  for (const auto& item : checked) queries.push_back(query_for(item));
  const auto links = post_links(base, &session, std::move(queries));
  // Ends the cycle before anything is linked or sent; the checked rows haven't been changed and
  // stay 'waiting'.
  if (!links) return std::unexpected(links.error());

  // Holds pointers into `checked`, which must not grow or be reordered from here on.
  std::vector<const CheckedItem*> send_list;
  for (const auto& item : checked) {
    const auto found =
        std::find_if(links->begin(), links->end(), [&](const ServerLink& link) { return link.sha256 == item.sha256; });
    // No match means the file is sent. An exact copy is linked without sending, and so is a near
    // copy when the row's decision is "link"; a near copy without that decision puts the row in
    // 'confirm'.
    if (found == links->end()) {
      send_list.push_back(&item);
    } else if (found->how == "hash" || item.item.decision == "link") {
      auto hold = library.conn.lock();
      link_track(hold.db(), session, item.item.track.id, found->track_id, found->album_id, item.sha256, found->how);
    } else {
      set_outbox_state(library, session, item.item.track.id, "confirm", std::nullopt);
    }
  }

  // Set by any final answer, a refusal included; without one, no folder cover is sent.
  bool answered = false;
  for (const auto* item : send_list) {
    const auto& track = item->item.track;
    // Sending the earlier files can take long and the queue can change meanwhile, so each row is
    // checked again just before its turn.
    if (!still_queued(library, session, track.id)) continue;
    set_upload_status_sending(track.title);
    notify_online_changed(app);
    // The service is told the name as it is shown, a byte that isn't UTF-8 as U+FFFD.
    const auto shown_path = path_text(path_from_stored_text(track.path));
    auto outcome =
        send_file(library, session, base, item->item, item->sha256, upload_relative_path(shown_path, track.folder));
    if (const auto* answer = std::get_if<nlohmann::json>(&outcome)) {
      handle_final_answer(library, session, *item, *answer);
      answered = true;
      continue;
    }
    if (std::holds_alternative<SendDropped>(outcome)) continue;
    const auto& failure = std::get<SendFailure>(outcome);
    // A failure of this file alone; the loop goes on with the next one.
    if (failure.kind == SendFailure::Kind::FileFailed) {
      set_outbox_state(library, session, track.id, "failed", failure.sentence);
      continue;
    }
    // Returns at once, so the files not yet sent stay 'waiting' and neither the cover nor the
    // album ids are handled in this cycle.
    if (failure.kind == SendFailure::Kind::CycleStop) return std::unexpected(failure.cycle_error);
    // The remaining kind concerns the whole account: its waiting rows are marked and no more files
    // are tried, but the steps after the loop still run.
    mark_queue_full(library, session, failure.sentence);
    break;
  }

  if (answered) {
    std::vector<WaitingUpload> sent;
    for (const auto* item : send_list) sent.push_back(item->item);
    send_folder_cover(sent, session, base);
  }
  // Runs even when nothing was sent, because links made earlier may still lack their album id.
  return fill_link_album_ids(library, session, base);
}

}  // namespace sonvella
