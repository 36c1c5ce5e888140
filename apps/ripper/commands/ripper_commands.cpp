/*
 * Ties the page's command names to functions that check their arguments, work on the shared
 * `AppState` and answer with JSON or an error sentence. `load_disc` fills in the current disc,
 * `cover` adds images to it, and `start_rip` copies both into a worker. The disc is touched only
 * under the state's mutex, which is let go during drive and network work. `stop` and `skip_track`
 * merely set flags that a running rip picks up at its next report.
 */
#include "apps/ripper/commands/ripper_commands.h"

#include "apps/ripper/commands/account.h"
#include "apps/ripper/commands/app_state.h"
#include "apps/ripper/commands/drive_list.h"
#include "apps/ripper/commands/load_disc.h"
#include "apps/ripper/commands/rip_worker.h"
#include "apps/ripper/core/album_json.h"
#include "apps/ripper/core/disc_id.h"
#include "common/base64.h"
#include "common/json_integer.h"

namespace sonvella::ripper {
namespace {

using Host = std::shared_ptr<RipperHost>;

// Throws when no state is registered, so callers can use the pointer without testing it.
std::shared_ptr<AppState> ripper_state(RipperHost& host) {
  auto state = host.ripper_state();
  if (!state) throw std::logic_error("AppState is not registered");
  return state;
}

CommandResult load_disc_command(const Host& host, const CommandCall& call) {
  auto drive_id = read_command_arg<std::string>(call, "driveId");
  if (!drive_id) return std::unexpected(drive_id.error());
  auto state = ripper_state(*host);
  // Refused before the drive is touched, since a running rip is reading from it.
  if (state->busy) return std::unexpected(std::string("A CD is being ripped. Wait for it to finish, or stop it."));
  auto drive = find_listed_drive(*drive_id);
  if (!drive) return std::unexpected(std::string("The drive is gone"));
  // Done without the mutex, so other commands can still reach the state while the disc is read.
  auto loaded = load_disc_blocking(std::move(*drive), default_load_options());
  if (!loaded) return std::unexpected(loaded.error());
  // Both names refer into `loaded`; `current` is given its answer and covers here before it is
  // moved into the state.
  auto& [answer, current] = *loaded;
  auto json = loaded_disc_json(answer);
  current.answer = json;  // the rip's record shows the disc as the page got it
  state->record.disc_loaded();
  {
    // The covers have to be taken from the old disc before it is replaced. Discs are compared by
    // the id worked out from their table of contents, so the same disc put in again matches, while
    // another disc starts with the covers it was loaded with.
    std::lock_guard lock(state->mutex);
    // The covers found for this disc stay when the same disc is loaded again.
    if (state->disc && musicbrainz_disc_id(state->disc->toc) == musicbrainz_disc_id(current.toc))
      current.covers = std::move(state->disc->covers);
    state->disc = std::move(current);
  }
  return json;
}

CommandResult drives_command(const Host&, const CommandCall&) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& drive : list_drives_blocking()) list.push_back(serialize_drive(drive));
  return list;
}

// The `album` argument of `cover` and `start_rip`: a missing one is refused like an unreadable one,
// behind the invalid-args text.
std::expected<AlbumMeta, std::string> read_album_argument(const CommandCall& call) {
  // Only a JSON payload is checked here; any other kind is left to `read_command_arg`. An "album"
  // that is present but null passes this test and is judged by the readers below.
  const auto* payload = std::get_if<nlohmann::json>(&call.payload);
  if (payload && (!payload->is_object() || !payload->contains("album")))
    return std::unexpected(
        invalid_args_text(call, "album", "command " + call.name + " missing required key album"));
  auto argument = read_command_arg<nlohmann::json>(call, "album");
  if (!argument) return std::unexpected(argument.error());
  auto album = read_album_meta(*argument);
  if (!album) return std::unexpected(invalid_args_text(call, "album", album.error()));
  return album;
}

// The track numbers of `start_rip`: a list of whole numbers from 0 to 255.
std::expected<std::vector<std::uint8_t>, std::string> read_track_numbers(const CommandCall& call) {
  auto argument = read_command_arg<nlohmann::json>(call, "tracks");
  if (!argument) return std::unexpected(argument.error());
  if (!argument->is_array()) return std::unexpected(invalid_args_text(call, "tracks", "expected a list of track numbers"));
  std::vector<std::uint8_t> tracks;
  // One bad entry refuses the whole list: [1, 300] fails because 300 is above 255. Order and
  // duplicates are kept, and an empty list passes.
  for (const auto& number : *argument) {
    const auto track = json_integer<std::uint8_t>(number);
    if (!track)
      return std::unexpected(invalid_args_text(call, "tracks", "a track number is a whole number from 0 to 255"));
    tracks.push_back(*track);
  }
  return tracks;
}

// Both arguments are read before `start_rip`, so a bad call never claims the busy flag. The null
// answer means only that the worker has started; how the rip ends comes with "rip-finished".
CommandResult start_rip_command(const Host& host, const CommandCall& call, const FolderUploadHooks& upload_hooks) {
  auto album = read_album_argument(call);
  if (!album) return std::unexpected(album.error());
  auto tracks = read_track_numbers(call);
  if (!tracks) return std::unexpected(tracks.error());
  auto options = default_rip_worker_options();
  // The hooks are captured by value because the worker keeps a copy of the options and calls this
  // long after the command has returned.
  options.start_upload = [upload_hooks](const Host& upload_host, std::string folder, FolderUploadWatch watch) {
    return start_folder_upload(upload_host, std::move(folder), upload_hooks, std::move(watch));
  };
  auto started = start_rip(host, ripper_state(*host), std::move(*album), std::move(*tracks), options);
  if (!started) return std::unexpected(started.error());
  return nlohmann::ordered_json(nullptr);
}

// The latest rip's record, or null before the first rip since the program started.
CommandResult rip_record_command(const Host& host, const CommandCall&) {
  return ripper_state(*host)->record.json();
}

// Answered by the dispatcher at once; only the worker's progress sink reads the flags.
CommandResult stop_command(const Host& host, const CommandCall&) {
  // Harmless without a rip, because `start_rip` clears the flag before its worker starts.
  ripper_state(*host)->stop.store(true);
  return nlohmann::ordered_json(nullptr);
}

CommandResult skip_track_command(const Host& host, const CommandCall& call) {
  auto number = read_command_arg<Unsigned8>(call, "number");
  if (!number) return std::unexpected(number.error());
  // The cell holds a single number, so a second call replaces the first. The sink compares it only
  // while a track is being checked or reread; a skip sent during the first read waits until then.
  ripper_state(*host)->skip.store(number->value);
  return nlohmann::ordered_json(nullptr);
}

// The program doesn't look at a running rip: the rip keeps the tray locked, so the drive refuses.
CommandResult eject_command(const Host&, const CommandCall& call) {
  auto drive_id = read_command_arg<std::string>(call, "driveId");
  if (!drive_id) return std::unexpected(drive_id.error());
  auto ejected = eject_blocking(*drive_id);
  if (!ejected) return std::unexpected(ejected.error());
  return nlohmann::ordered_json(nullptr);
}

CommandResult account_command(const Host& host, const CommandCall&) {
  // Nobody signed in is an ordinary answer, null, and not an error.
  const auto asked = host->signed_in_account();
  if (!asked) return nlohmann::ordered_json(nullptr);
  auto account = account_blocking(*host, *asked);
  if (!account) return std::unexpected(account.error());
  return write_account_info(*account);
}

CommandResult cover_command(const Host& host, const CommandCall& call) {
  auto album = read_album_argument(call);
  if (!album) return std::unexpected(album.error());
  // Images are stored by release id, so an album with only a release group gets null here,
  // although the rip's own lookup would still try it.
  const std::string key = album->releaseId.value_or("");
  if (key.empty()) return nlohmann::ordered_json(nullptr);
  auto state = ripper_state(*host);
  {
    std::lock_guard lock(state->mutex);
    if (state->disc)
      if (const auto found = state->disc->covers.find(key); found != state->disc->covers.end())
        return nlohmann::ordered_json(cover_data_url(found->second));
  }
  // Fetched without the mutex, so a slow network doesn't hold up the other commands.
  auto image = fetch_cover_art(*album);
  // A miss isn't stored, so the next call asks again.
  if (!image) return nlohmann::ordered_json(nullptr);
  {
    // The disc may have been replaced during the fetch, so it is tested anew. Storing the image
    // lets `start_rip` use it without a second lookup.
    std::lock_guard lock(state->mutex);
    if (state->disc) state->disc->covers[key] = *image;
  }
  return nlohmann::ordered_json(cover_data_url(*image));
}

}  // namespace

std::string cover_data_url(const ImageBytes& bytes) {
  // The size is tested first so that short data isn't read past its end. Whatever lacks the PNG
  // signature, even an empty image, is labelled JPEG.
  const bool png = bytes.size() > 3 && bytes[0] == 0x89 && bytes[1] == 0x50 && bytes[2] == 0x4E && bytes[3] == 0x47;
  return std::string(png ? "data:image/png;base64," : "data:image/jpeg;base64,") + encode_base64(bytes);
}

// Commands that only touch a flag or read the record are added as `inline_body`; those that may
// wait for a drive or the network are added as `task`. Moving one of these to the inline form
// would make the dispatcher wait with it.
void add_ripper_commands(const AddRipperCommand& add, FolderUploadHooks upload_hooks) {
  add({"load_disc", CommandForm::task, load_disc_command});
  add({"drives", CommandForm::task, drives_command});
  add({"cover", CommandForm::task, cover_command});
  // Wrapped because `start_rip_command` takes the hooks as a third argument; the copy lives as
  // long as the command does.
  add({"start_rip", CommandForm::task, [upload_hooks](const Host& host, const CommandCall& call) {
         return start_rip_command(host, call, upload_hooks);
       }});
  add({"rip_record", CommandForm::inline_body, rip_record_command});
  add({"stop", CommandForm::inline_body, stop_command});
  add({"skip_track", CommandForm::inline_body, skip_track_command});
  add({"eject", CommandForm::task, eject_command});
  add({"account", CommandForm::task, account_command});
}

}  // namespace sonvella::ripper
