/*
 * Turns the disc in a drive into two results: what the page shows and what a later rip keeps. The
 * load opens the drive, reads the table of contents, and starts the CUETools lookup on a second
 * thread while it asks MusicBrainz itself. It waits for that thread only after the drive is
 * released. A lookup that reports failure doesn't fail the load: the album is then built from the
 * disc, or the list of CUETools entries stays empty.
 */
#include "apps/ripper/commands/load_disc.h"

#include <cstdio>
#include <future>
#include <thread>

#include "apps/ripper/commands/drive_list.h"
#include "apps/ripper/core/album_json.h"
#include "apps/ripper/core/cd_text.h"
#include "apps/ripper/core/disc_id.h"
#include "common/text.h"

namespace sonvella::ripper {
namespace {

// These are repeats after a first read, with a pause before each: a disc that stays unreadable
// costs 10 x 700 ms = 7 s of waiting on top of the reads themselves.
constexpr int kTocRepeats = 10;
constexpr auto kTocPause = std::chrono::milliseconds(700);

// The fallback album: the manual one, named from CD-TEXT when the disc carries titles.
AlbumMeta fallback_album(CdDrive& drive, const Toc& toc) {
  AlbumMeta album = manual_album_meta(toc);
  const auto cd_text = read_cd_text(drive);
  const auto catalog_number = read_media_catalog_number(drive);
  if (cd_text) {
    album.source = "cdtext";
    album.title = cd_text->album_title.value_or("");
    album.artist = cd_text->album_performer.value_or("");
    // A track without a title of its own keeps the one from the manual album. Its artist is
    // replaced in either case: by the track's performer, else the album's, else by empty text.
    for (auto& track : album.tracks) {
      if (const auto title = cd_text->titles.find(track.number); title != cd_text->titles.end()) track.title = title->second;
      if (const auto performer = cd_text->performers.find(track.number); performer != cd_text->performers.end())
        track.artist = performer->second;
      else
        track.artist = cd_text->album_performer.value_or("");
    }
  }
  // Set with or without CD-TEXT, since the catalog number is read from the disc separately.
  album.barcode = catalog_number;
  return album;
}

}  // namespace

LoadOptions default_load_options() {
  return {.open = [](const Drive& drive) { return open_listed_drive(drive); },
          .musicbrainz = default_musicbrainz_options(),
          .ctdb = default_ctdb_options()};
}

std::vector<DiscTrack> disc_tracks(const Toc& toc) {
  std::vector<DiscTrack> tracks;
  for (const TocEntry& track : audio_tracks(toc)) {
    // The first entry of that number measures the track.
    const TocEntry* first = &track;
    for (const auto& entry : toc.tracks)
      if (entry.number == track.number) {
        first = &entry;
        break;
      }
    // Addresses count sectors, 75 to a second: a track from 15000 to an end of 33000 has 18000
    // sectors, which makes 240 seconds.
    const double sectors = static_cast<double>(track_end_lba(toc, *first) - first->lba);
    tracks.push_back({.number = track.number, .seconds = sectors / 75.0, .preEmphasis = track.preEmphasis});
  }
  return tracks;
}

std::expected<std::pair<LoadedDisc, CurrentDisc>, std::string> load_disc_blocking(Drive drive,
                                                                                   const LoadOptions& options) {
  const auto sleep = options.sleep ? options.sleep : [](std::chrono::nanoseconds time) { std::this_thread::sleep_for(time); };
  auto opened = options.open(drive);
  if (!opened) return std::unexpected(opened.error());
  std::unique_ptr<CdDrive> device = std::move(*opened);

  auto toc = read_toc(*device);
  // Stops at the first read that succeeds, so a disc that is ready at once costs no pause.
  for (int repeat = 0; !toc && repeat < kTocRepeats; ++repeat) {
    sleep(kTocPause);
    toc = read_toc(*device);
  }
  if (!toc) return std::unexpected(std::string(no_music_text));

  // The database is asked on a thread of its own with its own copy of the table; a thread that
  // can't start or ends abnormally counts as no entries.
  std::future<std::vector<CtdbEntry>> ctdb;
  try {
    // The policy is spelled out because the default one may put the work off until get(), which
    // would run the lookup after MusicBrainz instead of beside it. If something below throws, the
    // future's destructor still waits for this thread to end.
    ctdb = std::async(std::launch::async, [copy = *toc, ctdb_options = options.ctdb] { return ctdb_lookup(copy, ctdb_options); });
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "The CUETools database lookup couldn't start: %s\n", printable_text(error.what()).c_str());
  }

  LoadedDisc loaded;
  auto candidates = musicbrainz_disc_lookup(*toc, options.musicbrainz);
  // Tells whether MusicBrainz answered, not whether it knew the disc: an empty answer leaves this
  // true and still leads to the fallback album.
  loaded.online = candidates.has_value();
  if (candidates) loaded.albums = std::move(*candidates);
  if (loaded.albums.empty()) loaded.albums.push_back(fallback_album(*device, *toc));
  // The fallback album above was the last step to read the disc, so the drive is let go before the
  // wait for the other lookup, which may take longer.
  device.reset();

  std::vector<CtdbEntry> entries;
  // The future is invalid when the thread couldn't start, and get() must not be called on it then.
  // Otherwise get() waits, and throws here whatever the lookup threw on its thread.
  if (ctdb.valid()) {
    try {
      entries = ctdb.get();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "The CUETools database lookup failed: %s\n", printable_text(error.what()).c_str());
    }
  }

  // Drive, table and entries are moved into the rip's record just below, so whatever the page's
  // answer needs from them has to be copied or worked out before that.
  loaded.drive = drive;
  loaded.discId = musicbrainz_disc_id(*toc);
  loaded.tracks = disc_tracks(*toc);
  loaded.ctdbRips = ctdb_rips(entries);
  // The member `answer` isn't filled here and keeps its default, a null JSON value.
  CurrentDisc current{.drive = std::move(drive), .toc = std::move(*toc), .ctdb = std::move(entries), .covers = {}};
  return std::pair{std::move(loaded), std::move(current)};
}

nlohmann::ordered_json serialize_drive(const Drive& drive) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = drive.id;
  out["vendor"] = drive.vendor;
  out["product"] = drive.product;
  out["revision"] = drive.revision;
  out["hasDisc"] = drive.hasDisc;
  return out;
}

// The JSON library stores an 8-bit unsigned value as a number, so track 7 is written as 7 and not
// as a character.
void write_number_field(nlohmann::ordered_json& record, std::uint8_t number) { record["number"] = number; }

nlohmann::ordered_json loaded_disc_json(const LoadedDisc& disc) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["drive"] = serialize_drive(disc.drive);
  out["discId"] = disc.discId;
  nlohmann::ordered_json tracks = nlohmann::ordered_json::array();
  for (const auto& track : disc.tracks) {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    write_number_field(record, track.number);
    // Lengths are whole sectors / 75: their shortest form is the same in every writer of ours.
    record["seconds"] = track.seconds;
    record["preEmphasis"] = track.preEmphasis;
    tracks.push_back(std::move(record));
  }
  out["tracks"] = std::move(tracks);
  nlohmann::ordered_json albums = nlohmann::ordered_json::array();
  for (const auto& album : disc.albums) albums.push_back(album_meta_json(album));
  out["albums"] = std::move(albums);
  out["online"] = disc.online;
  out["ctdbRips"] = disc.ctdbRips;
  return out;
}

}  // namespace sonvella::ripper
