// The rip's record that the program keeps for the page: what the latest rip was started with, each
// track's latest step and progress while it runs, and after its end the outcome and the state of its
// upload, until the next rip starts or the program stops. A page that comes up (after a reload, in
// another tab) draws the rip from it, then follows the events, so nothing the rip said while no page
// listened is lost.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/ripper/commands/rip_events.h"
#include "apps/ripper/core/rip_records.h"
#include "common/rip_format.h"

namespace sonvella::ripper {

// What a rip was started with, as the page knows each part: the drive and the disc as `drives` and
// `load_disc` answered, the album as edited, the tracks asked for, and the settings the files follow.
struct RipRecordStart {
  nlohmann::ordered_json drive;
  nlohmann::ordered_json disc;  // null when the disc was loaded without an answer kept
  nlohmann::ordered_json album;
  std::vector<std::uint8_t> tracks;
  std::string folder;
  Format format = Format::flac;
  Mp3Quality mp3_quality = Mp3Quality::cbr320;
  std::uint32_t aac_kbps = 192;
};

// Thread-safe: the rip worker, the upload thread and the command that reads it each take its own
// short lock; nothing is read, written or sent while it is held.
class RipRecord {
 public:
  // A new rip replaces the last one's record. Answers the rip's number, which later reports of its
  // upload carry so that a late report never lands on the next rip.
  std::uint64_t begin(RipRecordStart start);
  // Called before the progress is sent, so whatever a page hears is already in the record.
  void apply(const RipProgress& progress);
  // The outcome, kept before "rip-finished" is sent.
  void finish(const RipFinished& finished);
  // The rip's upload: {"kind":"sending","sent","total"}, {"kind":"done","added","skipped"} or
  // {"kind":"failed","message"}. Ignored when rip `number` is no longer the latest.
  void set_upload(std::uint64_t number, nlohmann::ordered_json upload);
  // A disc loaded after the rip ended: the rip's screen no longer stands for what is in the drive.
  void disc_loaded();

  // Null before the first rip; else {"rip","running","discLoadedSince","drive","disc","album",
  // "tracks","settings","phase","recheck","progress","finished","upload"}.
  nlohmann::ordered_json json() const;

 private:
  struct TrackEntry {
    std::string step = "waiting";
    double fraction = 0;
    bool slow = false;
    double read = 0;   // how much of the first read is done
    double check = 0;  // how much of the second read is done
    nlohmann::ordered_json outcome;  // null until the track is saved
  };

  mutable std::mutex mutex_;
  std::uint64_t number_ = 0;  // 0: no rip yet
  RipRecordStart start_;
  std::string phase_ = "spinning";
  std::optional<std::vector<std::uint8_t>> recheck_;
  std::map<std::uint8_t, TrackEntry> tracks_;
  nlohmann::ordered_json finished_;  // null while the rip runs
  bool disc_loaded_since_ = false;
  nlohmann::ordered_json upload_ = {{"kind", "idle"}};
};

}  // namespace sonvella::ripper
