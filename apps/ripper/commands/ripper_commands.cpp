#include "apps/ripper/commands/ripper_commands.h"

#include <openssl/evp.h>

#include "apps/desktop/core/app.h"
#include "apps/ripper/commands/app_state.h"
#include "apps/ripper/commands/drive_list.h"
#include "apps/ripper/commands/load_disc.h"
#include "apps/ripper/core/album_json.h"
#include "apps/ripper/core/disc_id.h"

namespace sonvella::ripper {
namespace {

std::shared_ptr<AppState> ripper_state(App& app) {
  auto state = app.state<AppState>();
  if (!state) throw std::logic_error("AppState is not registered");
  return state;
}

CommandResult load_disc_command(App& app, const CommandCall& call) {
  auto drive_id = read_command_arg<std::string>(call, "driveId");
  if (!drive_id) return std::unexpected(drive_id.error());
  auto state = ripper_state(app);
  if (state->busy) return std::unexpected(std::string("A CD is being ripped. Wait for it to finish, or stop it."));
  auto drive = find_listed_drive(*drive_id);
  if (!drive) return std::unexpected(std::string("The drive is gone"));
  auto loaded = load_disc_blocking(std::move(*drive), default_load_options());
  if (!loaded) return std::unexpected(loaded.error());
  auto& [answer, current] = *loaded;
  {
    std::lock_guard lock(state->mutex);
    // The covers found for this disc stay when the same disc is loaded again.
    if (state->disc && musicbrainz_disc_id(state->disc->toc) == musicbrainz_disc_id(current.toc))
      current.covers = std::move(state->disc->covers);
    state->disc = std::move(current);
  }
  return loaded_disc_json(answer);
}

CommandResult drives_command(App&, const CommandCall&) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& drive : list_drives_blocking()) list.push_back(serialize_drive(drive));
  return list;
}

CommandResult cover_command(App& app, const CommandCall& call) {
  // A missing album is refused like an unreadable one, behind the invalid-args text.
  const auto* payload = std::get_if<nlohmann::json>(&call.payload);
  if (payload && (!payload->is_object() || !payload->contains("album")))
    return std::unexpected(invalid_args_text(call, "album", "command cover missing required key album"));
  auto argument = read_command_arg<nlohmann::json>(call, "album");
  if (!argument) return std::unexpected(argument.error());
  auto album = read_album_meta(*argument);
  if (!album) return std::unexpected(invalid_args_text(call, "album", album.error()));
  const std::string key = album->releaseId.value_or("");
  if (key.empty()) return nlohmann::ordered_json(nullptr);
  auto state = ripper_state(app);
  {
    std::lock_guard lock(state->mutex);
    if (state->disc)
      if (const auto found = state->disc->covers.find(key); found != state->disc->covers.end())
        return nlohmann::ordered_json(cover_data_url(found->second));
  }
  auto image = fetch_cover_art(*album);
  if (!image) return nlohmann::ordered_json(nullptr);
  {
    std::lock_guard lock(state->mutex);
    if (state->disc) state->disc->covers[key] = *image;
  }
  return nlohmann::ordered_json(cover_data_url(*image));
}

}  // namespace

std::string cover_data_url(const ImageBytes& bytes) {
  const bool png = bytes.size() > 3 && bytes[0] == 0x89 && bytes[1] == 0x50 && bytes[2] == 0x4E && bytes[3] == 0x47;
  std::string encoded(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = bytes.empty() ? 0
                                    : EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), bytes.data(),
                                                      static_cast<int>(bytes.size()));
  encoded.resize(static_cast<std::size_t>(written));
  return std::string(png ? "data:image/png;base64," : "data:image/jpeg;base64,") + encoded;
}

void add_ripper_commands(CommandTable& table) {
  table.add({"load_disc", CommandForm::task, load_disc_command});
  table.add({"drives", CommandForm::task, drives_command});
  table.add({"cover", CommandForm::task, cover_command});
}

}  // namespace sonvella::ripper
