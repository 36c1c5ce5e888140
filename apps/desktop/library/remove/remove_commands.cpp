/*
 * Puts album removal within the page's reach as three commands: a preview, the removal itself and
 * a check of how much the Kestle holds. Each reads its arguments, passes on the text of the first
 * failure and leaves the real work to the planning, removing or counting code. No plan is carried
 * from preview to removal: the removal finds the tracks and plans afresh, so its result can differ
 * if the disk or library changed in between.
 */
#include "apps/desktop/library/remove/remove_commands.h"

#include "apps/desktop/core/app.h"
#include "apps/desktop/core/commands/command_table.h"
#include "apps/desktop/library/api/links.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/remove/album_removal.h"
#include "apps/desktop/library/remove/online_count.h"
#include "apps/desktop/library/remove/removal_plan.h"
#include "apps/desktop/service/service_address.h"
#include "apps/desktop/service/session.h"

namespace sonvella {
namespace {

// No path becomes a JSON null, so the key is still present in the answer.
nlohmann::ordered_json optional_path_json(const std::optional<std::filesystem::path>& path) {
  return path ? nlohmann::ordered_json(removal_path_text(*path)) : nlohmann::ordered_json(nullptr);
}

// {"songs","bytes","folder","near","localAlbumId"}: what removing the album would move. Changes nothing.
CommandResult library_remove_preview(App& app, const CommandCall& call) {
  auto id = read_command_arg<std::string>(call, "id");
  if (!id) return std::unexpected(id.error());
  const auto library = app.state<Library>();
  if (!library) return std::unexpected(std::string(library_not_ready_text));
  // Being signed out is no failure here, unlike in library_kestle_check; the empty session goes on
  // to the track look-up.
  const auto session = load_session(app);
  std::vector<TrackRow> tracks;
  {
    // The lock ends with this block, before removal_plan lists folders.
    auto hold = library->conn.lock();
    tracks = local_tracks_of_album(hold.db(), session, *id);
  }
  const RemovalPlan plan = removal_plan(std::move(tracks));
  nlohmann::ordered_json answer;
  // Read from the plan, since the tracks were moved into it. An id without local tracks answers 0
  // songs, 0 bytes and nulls, whereas library_remove_album fails for it.
  answer["songs"] = plan.tracks.size();
  answer["bytes"] = plan.bytes;
  answer["folder"] = optional_path_json(plan.folder);
  answer["near"] = optional_path_json(plan.near);
  answer["localAlbumId"] =
      plan.tracks.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(plan.tracks.front().album_id);
  return answer;
}

// Answers the removed tracks' ids as a JSON array. With `keepInKestle` true, a song not yet held
// makes the whole removal fail before any file moves.
CommandResult library_remove_album(App& app, const CommandCall& call) {
  auto id = read_command_arg<std::string>(call, "id");
  if (!id) return std::unexpected(id.error());
  auto keep = read_command_arg<bool>(call, "keepInKestle");
  if (!keep) return std::unexpected(keep.error());
  auto removed = remove_from_library(app, *id, *keep);
  if (!removed) return std::unexpected(removed.error());
  return nlohmann::ordered_json(*removed);
}

CommandResult library_kestle_check(App& app, const CommandCall& call) {
  auto id = read_command_arg<std::string>(call, "id");
  if (!id) return std::unexpected(id.error());
  const auto library = app.state<Library>();
  if (!library) return std::unexpected(std::string(library_not_ready_text));
  const auto session = load_session(app);
  // Must come before the count, which dereferences the session.
  if (!session) return std::unexpected(std::string("Sign in to check your Kestle"));
  auto counts = check_album_online(*library, *session, server_base_url(app), *id);
  if (!counts) return std::unexpected(counts.error());
  return online_counts_json(*counts);
}

}  // namespace

// The two commands that may hash files and wait for the service are entered as tasks; the preview
// does neither.
void add_remove_commands(CommandTable& table) {
  table.add({"library_remove_preview", CommandForm::inline_body, library_remove_preview});
  table.add({"library_remove_album", CommandForm::task, library_remove_album});
  table.add({"library_kestle_check", CommandForm::task, library_kestle_check});
}

}  // namespace sonvella
