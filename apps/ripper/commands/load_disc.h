// Loading a disc: read the table of contents with patient retries, ask the CUETools database on a
// thread of its own while MusicBrainz is asked, fall back to the disc's own CD-TEXT and catalog
// number when MusicBrainz offers nothing, and answer what the page shows and what the rip keeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/ripper/commands/app_state.h"
#include "apps/ripper/core/album_meta.h"
#include "apps/ripper/core/ctdb_lookup.h"
#include "apps/ripper/core/musicbrainz.h"

namespace sonvella::ripper {

struct DiscTrack {
  std::uint8_t number = 0;
  double seconds = 0;
  bool preEmphasis = false;
};

struct LoadedDisc {
  Drive drive;
  std::string discId;
  std::vector<DiscTrack> tracks;
  std::vector<AlbumMeta> albums;
  bool online = false;
  std::uint32_t ctdbRips = 0;
};

// What a load uses of the outside world; tests give their own.
struct LoadOptions {
  std::function<std::expected<std::unique_ptr<CdDrive>, std::string>(const Drive&)> open;
  MusicBrainzOptions musicbrainz;
  CtdbLookupOptions ctdb;
  std::function<void(std::chrono::nanoseconds)> sleep;  // the pauses between TOC reads; none: real
};
// The running program's: drives of the list, the services of `lookup_addresses`, real time.
LoadOptions default_load_options();

inline constexpr std::string_view no_music_text = "This disc has no music on it, or it can't be read.";

// The track lengths of the audio entries: to the next track of the same session, else to the
// session's lead-out, in sectors / 75.
std::vector<DiscTrack> disc_tracks(const Toc& toc);

// Blocking (the task runtime's pool); touches no shared state but the MusicBrainz pacing.
// Failure: the drive's open error, or `no_music_text` after 11 TOC reads 0.7 s apart.
std::expected<std::pair<LoadedDisc, CurrentDisc>, std::string> load_disc_blocking(Drive drive,
                                                                                   const LoadOptions& options);

// The answer's JSON: members in record order, the drive as `serialize_drive` writes it.
nlohmann::ordered_json loaded_disc_json(const LoadedDisc& disc);

// {"id", "vendor", "product", "revision", "hasDisc"}.
nlohmann::ordered_json serialize_drive(const Drive& drive);
// The `number` member of the ripper's track records.
void write_number_field(nlohmann::ordered_json& record, std::uint8_t number);

}  // namespace sonvella::ripper
