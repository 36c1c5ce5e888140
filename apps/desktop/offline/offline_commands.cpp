/*
 * Connects the page's commands for offline albums, downloads and streams to the code that does the
 * work. Each handler reads its arguments, checks what it needs, calls into the other modules and
 * turns the outcome into a reply or an error text. Commands about saved albums load the session
 * first, because the index and the saves belong to the signed-in account. Handlers keep almost no
 * state: Offline and Streams live in the App and are shared between calls. add_offline_commands
 * puts the handlers into the command table.
 */
#include "apps/desktop/offline/offline_commands.h"

#include <atomic>
#include <algorithm>

#include "apps/desktop/core/app.h"
#include "apps/desktop/core/commands/command_table.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/database/path_text.h"
#include "apps/desktop/offline/album_detail.h"
#include "apps/desktop/offline/downloads.h"
#include "apps/desktop/offline/offline_prefs.h"
#include "apps/desktop/offline/offline_remove.h"
#include "apps/desktop/offline/offline_save.h"
#include "apps/desktop/offline/streams.h"
#include "apps/desktop/service/offline_index.h"
#include "apps/desktop/service/account.h"
#include "apps/desktop/service/session.h"
#include "apps/desktop/shell/settings.h"

namespace sonvella {
namespace {

using ordered = nlohmann::ordered_json;

const std::string sign_in_first = "Sign in first";

// Builds the record the page receives for one album; the ordered type keeps the keys in the order
// they are set here.
ordered album_json(const OfflineAlbum& album) {
  ordered entry;
  entry["albumId"] = album.album_id;
  entry["title"] = album.title;
  entry["artist"] = album.artist;
  // Starts as an object so that an album without tracks gives {} and not null.
  ordered tracks = ordered::object();
  for (const auto& [id, path] : album.tracks) tracks[id] = path;
  entry["tracks"] = std::move(tracks);
  entry["skipped"] = album.skipped;
  entry["bytes"] = album.bytes;
  entry["savedAt"] = album.saved_at;
  // Null marks a copy of the older layout, the same sign offline_list goes by.
  entry["folder"] = album.folder ? ordered(*album.folder) : ordered(nullptr);
  entry["cover"] = album.cover;
  return entry;
}

template <class State>
std::shared_ptr<State> managed(App& app) {
  auto state = app.state<State>();
  if (!state) {
    // The wiring registers it at start-up; a table used without it (tests) gets one on first use.
    app.manage(std::make_shared<State>());
    // Looked up again after registering, so the caller gets the object the App holds, which later
    // calls will find too.
    state = app.state<State>();
  }
  return state;
}

// Sets where offline copies go. Without a path the stored choice is written as empty; with one, it
// must equal a library folder's path exactly, character for character, since the texts are
// compared and not the places they lead to.
CommandResult offline_set_folder(App& app, const CommandCall& call) {
  auto path = read_optional_command_arg<std::string>(call, "path");
  if (!path) return std::unexpected(path.error());
  if (*path) {
    const auto library = app.state<Library>();
    // The folder list comes from the library, so a path can't be checked, and is refused, until
    // the library is there. Clearing the choice doesn't need it.
    if (!library) return std::unexpected(std::string(library_not_ready_text));
    const auto folders = library_folder_paths(*library);
    if (std::find(folders.begin(), folders.end(), **path) == folders.end())
      return std::unexpected(std::string("Pick one of your music folders"));
  }
  if (auto written = write_prefs(app, *path); !written) return std::unexpected(written.error());
  return {};
}

CommandResult offline_folder(App& app, const CommandCall&) {
  const auto current = read_prefs(app);
  const auto fallback = default_music_folder();
  ordered answer;
  answer["path"] = path_text(current);
  // Compares the paths themselves, so this is also true when the user picked the default folder by
  // hand.
  answer["default"] = same_path(current, fallback);
  answer["defaultPath"] = path_text(fallback);
  return answer;
}

CommandResult offline_save_album(App& app, const CommandCall& call) {
  auto album_id = read_command_arg<std::string>(call, "albumId");
  if (!album_id) return std::unexpected(album_id.error());
  const auto session = load_session(app);
  if (!session) return std::unexpected(sign_in_first);
  // Checked before the save starts, so a malformed id is refused here and starts no work.
  if (!is_plain_id(*album_id)) return std::unexpected(std::string("Unknown album"));
  // Only starts the save; this reply doesn't tell whether it succeeds.
  start_offline_save(app, managed<Offline>(app), *session, *album_id);
  return {};
}

CommandResult offline_list(App& app, const CommandCall&) {
  const auto session = load_session(app);
  if (!session) return std::unexpected(sign_in_first);
  const auto albums = read_offline_albums(app, *session);
  // Copies of the older layout are saved again into album folders, once per run.
  static std::atomic<bool> resumed{false};
  const bool any_older = std::any_of(albums.begin(), albums.end(), [](const auto& album) { return !album.folder; });
  // The flag is exchanged only when an older copy is present, so a listing without any doesn't use
  // up the run's one attempt. The exchange is atomic: of two listings at the same time, just one
  // starts the saves.
  if (any_older && !resumed.exchange(true))
    for (const auto& album : albums)
      if (!album.folder) start_offline_save(app, managed<Offline>(app), *session, album.album_id);
  ordered list = ordered::array();
  // Answers the albums as read above, so copies being saved again still show their older entry in
  // this reply.
  for (const auto& album : albums) list.push_back(album_json(album));
  return list;
}

// The albums being saved now for the signed-in account: the sign-out question counts them.
CommandResult offline_saving(App& app, const CommandCall&) {
  const auto session = load_session(app);
  if (!session) return std::unexpected(sign_in_first);
  ordered list = ordered::array();
  for (auto& album_id : offline_saves_of(*managed<Offline>(app), account_key(*session))) list.push_back(album_id);
  return list;
}

// Drops every entry of the album from the index under its lock.
std::expected<void, std::string> drop_from_index(App& app, const Session& session, const std::string& album_id) {
  // The index is read again under the lock and not taken from the caller, whose list may be out of
  // date by now. Writing that older list back would undo changes made to the index in between.
  std::lock_guard lock(offline_index_lock());
  auto albums = read_offline_albums(app, session);
  std::erase_if(albums, [&](const OfflineAlbum& album) { return album.album_id == album_id; });
  return write_offline_albums(app, session, albums);
}

CommandResult offline_remove_album(App& app, const CommandCall& call) {
  auto album_id = read_command_arg<std::string>(call, "albumId");
  if (!album_id) return std::unexpected(album_id.error());
  const auto session = load_session(app);
  if (!session) return std::unexpected(sign_in_first);
  const auto albums = read_offline_albums(app, *session);
  const auto found = std::find_if(albums.begin(), albums.end(), [&](const auto& album) { return album.album_id == *album_id; });
  // An album that isn't saved counts as removed: the command succeeds and sends no event, so
  // repeating it does no harm.
  if (found == albums.end()) return {};
  // The copy goes before the index entry. If removing it fails, the album stays listed and can be
  // removed again; in the other order, files could be left that no entry leads to.
  if (auto removed = remove_offline_copy(app, *session, *found); !removed) return std::unexpected(removed.error());
  if (auto dropped = drop_from_index(app, *session, *album_id); !dropped) return std::unexpected(dropped.error());
  app.emit("library-changed", nullptr);
  return {};
}

CommandResult offline_remove_all(App& app, const CommandCall&) {
  const auto session = load_session(app);
  if (!session) return std::unexpected(sign_in_first);
  // Each album is finished, copy and entry, before the next one. With three albums and a failure
  // at the second, the first is gone from both places while the second and third are still listed
  // for another try.
  for (const auto& album : read_offline_albums(app, *session)) {
    if (auto removed = remove_offline_copy(app, *session, album); !removed) return std::unexpected(removed.error());
    if (auto dropped = drop_from_index(app, *session, album.album_id); !dropped) return std::unexpected(dropped.error());
  }
  app.emit("library-changed", nullptr);
  return {};
}

CommandResult download_file_command(App& app, const CommandCall& call) {
  auto path = read_command_arg<std::string>(call, "path");
  if (!path) return std::unexpected(path.error());
  // An error here means the download never started; later failures come through the "download"
  // event.
  if (auto started = download_file(app, std::move(*path)); !started) return std::unexpected(started.error());
  return {};
}

CommandResult stream_open(App& app, const CommandCall& call) {
  auto path = read_command_arg<std::string>(call, "path");
  if (!path) return std::unexpected(path.error());
  // Turns the page's path into a target first, so a path that is refused opens nothing.
  auto target = stream_target(app, std::move(*path));
  if (!target) return std::unexpected(target.error());
  // The three stream commands use the same Streams object, which is how an id given to stream_read
  // or stream_close finds its stream.
  auto answer = stream_open_blocking(*managed<Streams>(app), *target);
  if (!answer) return std::unexpected(answer.error());
  return CommandReply(std::move(*answer));
}

CommandResult stream_read(App& app, const CommandCall& call) {
  auto id = read_command_arg<Unsigned64>(call, "id");
  if (!id) return std::unexpected(id.error());
  auto chunk = stream_read_blocking(*managed<Streams>(app), id->value);
  // Gives one chunk per call, so the page asks again with the same id for more.
  if (!chunk) return std::unexpected(chunk.error());
  return CommandReply(std::move(*chunk));
}

CommandResult stream_close_command(App& app, const CommandCall& call) {
  auto id = read_command_arg<Unsigned64>(call, "id");
  if (!id) return std::unexpected(id.error());
  stream_close(*managed<Streams>(app), id->value);
  return {};
}

}  // namespace

// The names are what the page calls, so changing one breaks its callers. stream_open and
// stream_read are registered as tasks because they call blocking functions; the other handlers use
// the sync form, and those with long work, such as a save or a download, only start it.
void add_offline_commands(CommandTable& table) {
  table.add({"offline_set_folder", CommandForm::sync, offline_set_folder});
  table.add({"offline_folder", CommandForm::sync, offline_folder});
  table.add({"offline_save_album", CommandForm::sync, offline_save_album});
  table.add({"offline_list", CommandForm::sync, offline_list});
  table.add({"offline_saving", CommandForm::sync, offline_saving});
  table.add({"offline_remove_album", CommandForm::sync, offline_remove_album});
  table.add({"offline_remove_all", CommandForm::sync, offline_remove_all});
  table.add({"download_file", CommandForm::sync, download_file_command});
  table.add({"stream_open", CommandForm::task, stream_open});
  table.add({"stream_read", CommandForm::task, stream_read});
  table.add({"stream_close", CommandForm::sync, stream_close_command});
}

}  // namespace sonvella
