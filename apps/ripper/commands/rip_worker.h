// Starting a rip and the rip worker thread that carries it: `start_rip` checks and copies at once,
// begins the rip's record and starts the worker; the worker opens and locks the drive, waits a
// bounded time for the cover, runs `rip_disc` with the progress sink (each report kept in the
// record before it is sent), remembers the drive's learned read offset, ejects when asked, starts
// the upload of a finished rip when the user asked for it, and always ends with the outcome in the
// record, the busy flag cleared and exactly one "rip-finished".
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/ripper/commands/app_state.h"
#include "apps/ripper/commands/folder_upload.h"
#include "apps/ripper/commands/ripper_host.h"
#include "apps/ripper/core/album_meta.h"
#include "apps/ripper/core/rip.h"

namespace sonvella::ripper {

// What the worker uses of the outside world; the program's defaults open and eject drives of the
// drive list and fetch covers from the Cover Art Archive. Tests give their own.
struct RipWorkerOptions {
  std::function<std::expected<std::unique_ptr<CdDrive>, std::string>(const Drive&)> open;
  std::function<std::expected<void, std::string>(const Drive&)> eject;
  std::function<std::future<std::optional<ImageBytes>>(AlbumMeta)> cover_lookup;
  std::chrono::milliseconds cover_wait{20'000};
  RipEnvironment environment;
  // Starts the upload of a finished rip's folder (`start_folder_upload` with the wiring's hooks);
  // empty: finished rips never go up.
  std::function<std::expected<void, std::string>(const std::shared_ptr<RipperHost>&, std::string folder,
                                                 FolderUploadWatch watch)>
      start_upload;
};
RipWorkerOptions default_rip_worker_options();

// Everything one worker owns once it starts.
struct RipWorkerInput {
  Drive drive;
  AlbumMeta album;
  Toc toc;
  RipJob job;
  std::string drive_model;  // the key of the offset memory
  std::optional<ImageBytes> cover;
  std::optional<std::uint16_t> read_speed;
  std::uint64_t record_number = 0;  // the rip's number in the record
};

// "vendor product" with Unicode white space trimmed from each and from the result.
std::string drive_model_text(const Drive& drive);

// The read offset a rip of disc `disc_id` starts from: the disc's own sighting for the model, else
// the model's adopted offset, else 0.
std::int32_t starting_read_offset(const ReadOffsets& read_offsets, const std::string& model,
                                  const std::string& disc_id);

// Adds the sighting [disc_id, offset] unless the disc has one already; adopts for the model the
// offset seen on the most discs once one is seen on at least two (a tie goes to the largest value).
void record_learned_offset(ReadOffsets& read_offsets, const std::string& model, const std::string& disc_id,
                           std::int32_t offset);

// `start_rip`: on the caller's thread, without waiting for the drive, the network or the disc.
// Failure: "Already ripping" (nothing changes), "Insert a CD first" (busy cleared again), or a
// sentence when the worker thread can't start (busy cleared again).
std::expected<void, std::string> start_rip(const std::shared_ptr<RipperHost>& host,
                                           const std::shared_ptr<AppState>& state, AlbumMeta album,
                                           std::vector<std::uint8_t> tracks, const RipWorkerOptions& options);

// The worker's body, on its own thread; never throws. Every exit keeps the outcome in the record,
// clears busy and then sends one "rip-finished" ("failed" with a sentence when the rip broke off
// unexpectedly). A done rip with `add_to_sonvella` on and an account signed in has its upload
// started here, once, before its end is told, whether or not a page listens.
void rip_worker(std::shared_ptr<RipperHost> host, std::shared_ptr<AppState> state, RipWorkerInput input,
                RipWorkerOptions options) noexcept;

}  // namespace sonvella::ripper
