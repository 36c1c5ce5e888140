/*
 * Carries a rip from the user's request to its last event. `start_rip` claims the busy flag,
 * copies what the rip needs out of the shared state, opens the record and hands it all to a thread
 * running `rip_worker`. That calls `run_rip` for the drive work, the learned offset, the eject and
 * the upload, and turns whatever comes back or is thrown into one outcome. The outcome is then
 * recorded, busy cleared and the event sent, in that order.
 */
#include "apps/ripper/commands/rip_worker.h"

#include <cstdio>
#include <map>
#include <thread>

#include "apps/ripper/commands/cover_lookup.h"
#include "apps/ripper/commands/drive_list.h"
#include "apps/ripper/commands/load_disc.h"
#include "apps/ripper/commands/rip_events.h"
#include "apps/ripper/core/album_json.h"
#include "common/text.h"

namespace sonvella::ripper {
namespace {

// Lets the disc out again before the drive closes, however the rip ends.
class RemovalPrevented {
 public:
  // A drive that refuses the lock is only noted on stderr; the rip goes on with the tray unlocked.
  explicit RemovalPrevented(CdDrive& drive) : drive_(drive) {
    if (auto locked = drive_.prevent_removal(true); !locked)
      std::fprintf(stderr, "The drive's tray couldn't be locked: %s\n", printable_text(locked.error().text()).c_str());
  }
  ~RemovalPrevented() { (void)drive_.prevent_removal(false); }
  RemovalPrevented(const RemovalPrevented&) = delete;
  RemovalPrevented& operator=(const RemovalPrevented&) = delete;

 private:
  // Not owned: the drive must outlive this object, because the destructor still calls it.
  CdDrive& drive_;
};

// An image already at hand wins, and an album with neither release id isn't looked up at all.
// Otherwise the wait ends after `cover_wait`, 20 seconds by default. An empty answer lets the rip
// go on without a cover.
std::optional<ImageBytes> wait_for_cover(const RipWorkerInput& input, const RipWorkerOptions& options) {
  if (input.cover) return input.cover;
  if (!input.album.releaseId && !input.album.releaseGroupId) return std::nullopt;
  auto message = options.cover_lookup(input.album);
  // The receiving end goes with this function: a late answer is dropped by the lookup thread.
  if (message.wait_for(options.cover_wait) != std::future_status::ready) return std::nullopt;
  try {
    return message.get();
  } catch (const std::exception&) {
    return std::nullopt;  // the lookup thread ended without its message
  }
}

// One track with problems is enough to keep the disc in the drive after the rip.
bool has_problems(const RipReport& report) {
  for (const auto& track : report.tracks)
    if (std::holds_alternative<Problems>(track.outcome)) return true;
  return false;
}

// The record's form of an upload's end payload.
nlohmann::ordered_json upload_state_of(const nlohmann::ordered_json& finished) {
  // Whatever isn't "done" counts as failed, and a missing member falls back to 0 or an empty text
  // instead of throwing.
  if (finished.value("type", "") == "done")
    return {{"kind", "done"}, {"added", finished.value("added", 0)}, {"skipped", finished.value("skipped", 0)}};
  return {{"kind", "failed"}, {"message", finished.value("message", "")}};
}

// A finished rip goes up here rather than from a page: a page may be reloading, closed or open
// twice when the rip ends, and the rip must go up exactly once all the same. The record follows the
// upload, so a page that comes later shows how far it got.
void start_rip_upload(const std::shared_ptr<RipperHost>& host, const std::shared_ptr<AppState>& state,
                      std::uint64_t rip, const RipReport& report, const RipSettings& settings,
                      const RipWorkerOptions& options) {
  // When one of the three is missing, the record's upload stays "idle", as `begin` left it.
  if (!settings.add_to_sonvella || !options.start_upload || !host->signed_in_account()) return;
  // Set before the upload starts: its reports may come from another thread, and setting this
  // afterwards could overwrite a newer one.
  state->record.set_upload(rip, {{"kind", "sending"}, {"sent", 0}, {"total", 1}});
  // Both callbacks hold the state by shared pointer, since the upload may outlast this worker, and
  // carry the rip's number so that the record can drop reports of an older rip.
  FolderUploadWatch watch{
      .progress = [state, rip](std::uint64_t sent, std::uint64_t total) {
        state->record.set_upload(rip, {{"kind", "sending"}, {"sent", sent}, {"total", total}});
      },
      .finished = [state, rip](const nlohmann::ordered_json& finished) {
        state->record.set_upload(rip, upload_state_of(finished));
      },
  };
  auto started = options.start_upload(host, report.folder.string(), std::move(watch));
  if (started) return;
  // A start that fails is put in the form of an upload's end, so the record and the page get the
  // same message.
  const nlohmann::ordered_json failed = {{"type", "failed"}, {"message", started.error()}};
  state->record.set_upload(rip, upload_state_of(failed));
  host->emit("upload-finished", failed);
}

// Steps 1 to 8 of the worker, and the upload: the outcome of the rip.
RipFinished run_rip(const std::shared_ptr<RipperHost>& host_handle, const std::shared_ptr<AppState>& state_handle,
                    RipWorkerInput& input, const RipWorkerOptions& options) {
  RipperHost& host = *host_handle;
  AppState& state = *state_handle;
  auto opened = options.open(input.drive);
  if (!opened) return RipFailed{opened.error()};
  // Declared outside the block so that it outlives the drive; the value given here only stands
  // until `rip_disc` answers.
  std::expected<RipReport, RipError> result = std::unexpected(RipError::stopped());
  {
    std::unique_ptr<CdDrive> drive = std::move(*opened);
    // Declared after `drive` and so destroyed before it: the tray has to be unlocked while the
    // drive is still open.
    RemovalPrevented locked(*drive);
    (void)drive->set_read_speed(input.read_speed);
    auto cover = wait_for_cover(input, options);
    const RipSink sink = [&host, &state](const RipProgress& progress) {
      state.record.apply(progress);  // before it is sent: a page that reads the record missed nothing
      return emit_rip_progress(host, state.stop, state.skip, progress);
    };
    // Only a view into `cover`, which has to stay alive until `rip_disc` returns.
    std::optional<std::span<const std::uint8_t>> cover_bytes;
    if (cover) cover_bytes = std::span<const std::uint8_t>(*cover);
    result = rip_disc(*drive, input.toc, input.album, cover_bytes, input.job, sink, options.environment);
  }  // the tray is let go and the drive closed here, before any eject
  if (!result) {
    // A stop arrives as an error too, but is told apart here so that the page doesn't show it as a
    // failure.
    if (result.error().kind == RipError::Kind::Stopped) return RipStopped{};
    return RipFailed{result.error().text()};
  }
  RipReport& report = *result;
  // Read again now: what the user saved during the rip stays, and `ejectWhenDone` is the latest.
  RipSettings settings = host.rip_settings();
  if (report.learnedOffset) {
    const std::int32_t learned = *report.learnedOffset;
    // The change is made to the offsets handed in as `latest`, not to the copy in `settings`, so
    // sightings kept in the meantime aren't overwritten. If it can't be kept, the rip still counts
    // as done and goes on with the settings read above.
    auto written = host.update_read_offsets([&](ReadOffsets& latest) {
      record_learned_offset(latest, input.drive_model, input.album.discId, learned);
    });
    if (!written) std::fprintf(stderr, "The learned read offset couldn't be kept: %s\n", printable_text(written.error()).c_str());
    else settings = *written;
  }
  if (settings.eject_when_done && !has_problems(report))
    if (auto ejected = options.eject(input.drive); !ejected)
      std::fprintf(stderr, "The disc couldn't be ejected after the rip: %s\n", printable_text(ejected.error()).c_str());
  // Has to come before the report is moved into the outcome, because the upload takes its folder
  // from it.
  start_rip_upload(host_handle, state_handle, input.record_number, report, settings, options);
  return RipDone{std::move(report)};
}

// If writing or sending the outcome throws, a short fixed failure is sent in its place, so the
// page isn't left waiting. Should that throw as well, only stderr hears of it.
void send_finished(RipperHost& host, const RipFinished& finished) noexcept {
  try {
    host.emit_written("rip-finished", rip_finished_json(finished));
    return;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "The rip's outcome couldn't be written: %s\n", printable_text(error.what()).c_str());
  } catch (...) {
  }
  try {
    host.emit_written("rip-finished", rip_finished_json(RipFailed{"The rip's outcome couldn't be reported."}));
  } catch (...) {
    std::fprintf(stderr, "The rip's outcome couldn't be sent.\n");
  }
}

}  // namespace

// `start_upload` is left empty, so rips run with these options alone never go up;
// `start_rip_command` fills it in.
RipWorkerOptions default_rip_worker_options() {
  RipWorkerOptions options;
  options.open = [](const Drive& drive) { return open_listed_drive(drive); };
  options.eject = [](const Drive& drive) { return eject_blocking(drive.id); };
  options.cover_lookup = [](AlbumMeta album) { return start_cover_lookup(std::move(album)); };
  return options;
}

// The joined text is trimmed again for a drive without a vendor or product: an empty vendor and
// "DVD-1 " give " DVD-1" and then "DVD-1". The result is a key of the stored offsets, so changing
// its form would lose what was learned under the old one.
std::string drive_model_text(const Drive& drive) {
  const std::string joined =
      std::string(trim_unicode_space(drive.vendor)) + " " + std::string(trim_unicode_space(drive.product));
  return std::string(trim_unicode_space(joined));
}

// With 6 adopted for the model and 30 seen on disc A, disc A starts from 30 and an unseen disc
// from 6.
std::int32_t starting_read_offset(const ReadOffsets& read_offsets, const std::string& model,
                                  const std::string& disc_id) {
  if (const auto seen = read_offsets.offset_seen.find(model); seen != read_offsets.offset_seen.end())
    for (const auto& [disc, offset] : seen->second)
      if (disc == disc_id) return offset;
  if (const auto adopted = read_offsets.offsets.find(model); adopted != read_offsets.offsets.end())
    return adopted->second;
  return 0;
}

// Seen A: 6 and B: 30, each offset has one disc and nothing is adopted. C: 30 makes it two, so 30
// is adopted. D: 6 then ties at two each, and 30 stays as the larger value.
void record_learned_offset(ReadOffsets& read_offsets, const std::string& model, const std::string& disc_id,
                           std::int32_t offset) {
  auto& seen = read_offsets.offset_seen[model];
  // A disc keeps its first sighting, so ripping the same disc repeatedly can't make up the two
  // discs that adoption needs.
  if (std::ranges::none_of(seen, [&](const auto& pair) { return pair.first == disc_id; }))
    seen.emplace_back(disc_id, offset);
  std::map<std::int32_t, std::size_t> discs_per_offset;
  for (const auto& pair : seen) ++discs_per_offset[pair.second];
  std::optional<std::int32_t> best;
  std::size_t best_count = 1;  // one disc alone never sets the drive's offset
  // The map goes through the offsets in ascending order, so letting an equal count replace `best`
  // gives a tie to the larger value. Asking for `best` first keeps an offset seen on one disc from
  // matching the starting count of 1.
  for (const auto& [value, count] : discs_per_offset)
    if (count > best_count || (best && count == best_count)) {
      best = value;
      best_count = count;
    }
  if (best) read_offsets.offsets[model] = *best;
}

std::expected<void, std::string> start_rip(const std::shared_ptr<RipperHost>& host,
                                           const std::shared_ptr<AppState>& state, AlbumMeta album,
                                           std::vector<std::uint8_t> tracks, const RipWorkerOptions& options) {
  // Tests and sets in one step, so of two calls at once only one gets past. From here on, each
  // failing return has to clear the flag, or no later rip could start.
  if (state->busy.exchange(true)) return std::unexpected(std::string("Already ripping"));
  RipWorkerInput input;
  RipRecordStart record_start;
  {
    // Everything is copied under the lock because `load_disc` may replace the disc at any moment;
    // the worker then needs no lock for its input.
    std::lock_guard lock(state->mutex);
    if (!state->disc) {
      state->busy.store(false);
      return std::unexpected(std::string("Insert a CD first"));
    }
    // Only an image stored under the edited album's own release is taken; otherwise the worker
    // looks one up.
    if (album.releaseId)
      if (const auto found = state->disc->covers.find(*album.releaseId); found != state->disc->covers.end())
        input.cover = found->second;
    input.drive = state->disc->drive;
    input.toc = state->disc->toc;
    input.job.ctdbEntries = state->disc->ctdb;
    record_start.disc = state->disc->answer;
  }
  // Cleared after busy is claimed and before the thread exists: a stop left over from an earlier
  // time would end this rip at its first report.
  state->stop.store(false);
  state->skip.store(0);
  try {
    const RipSettings settings = host->rip_settings();
    input.drive_model = drive_model_text(input.drive);
    input.read_speed = settings.read_speed;
    input.job.folder = settings.folder;
    input.job.tracks = std::move(tracks);
    input.job.driveName = input.drive_model;
    input.job.aacKbps = settings.aac_kbps;
    input.job.mp3Quality = settings.mp3_quality;
    input.job.spinUpSectors = 750;
    input.job.readOffset = starting_read_offset(settings.read_offsets, input.drive_model, album.discId);
    input.job.format = settings.format;
    record_start.drive = serialize_drive(input.drive);
    record_start.album = album_meta_json(album);
    record_start.tracks = input.job.tracks;
    record_start.folder = settings.folder;
    record_start.format = settings.format;
    record_start.mp3_quality = settings.mp3_quality;
    record_start.aac_kbps = settings.aac_kbps;
    // The album is moved only now, after its disc id and its JSON form were taken from it above.
    input.album = std::move(album);
    input.record_number = state->record.begin(std::move(record_start));
    // The program's end stops the rip as the Stop button does, and joins it.
    if (!host->start_thread([host, state, input = std::move(input), options](std::stop_token stop) mutable {
          // The callback refers to the lambda's own `state`, which outlives it. If the stop was
          // requested before this line, the callback runs at once and the flag is already set when
          // the rip begins.
          const std::stop_callback stop_rip(stop, [&state] { state->stop.store(true); });
          rip_worker(host, state, std::move(input), options);
        })) {
      // The record was opened above and would show a running rip for good if it weren't closed
      // here.
      state->record.finish(RipFailed{"Sonvella is closing"});
      state->busy.store(false);
      return std::unexpected(std::string("Sonvella is closing"));
    }
  } catch (const std::exception& error) {
    // A number other than 0 means `begin` has opened this rip's record, which then has to be
    // closed. The user gets a fixed sentence; the cause goes to stderr.
    if (input.record_number != 0) state->record.finish(RipFailed{"The rip couldn't start. Try again."});
    state->busy.store(false);
    std::fprintf(stderr, "The rip couldn't start: %s\n", printable_text(error.what()).c_str());
    return std::unexpected(std::string("The rip couldn't start. Try again."));
  }
  return {};
}

void rip_worker(std::shared_ptr<RipperHost> host, std::shared_ptr<AppState> state, RipWorkerInput input,
                RipWorkerOptions options) noexcept {
  RipFinished finished = RipStopped{};
  try {
    finished = run_rip(host, state, input, options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "The rip broke off: %s\n", printable_text(error.what()).c_str());
    // Joining the text can itself run out of memory; the message then stays empty and is filled in
    // below.
    try {
      finished = RipFailed{std::string("The rip broke off: ") + error.what()};
    } catch (...) {
      finished = RipFailed{};
    }
  } catch (...) {
    std::fprintf(stderr, "The rip broke off.\n");
    finished = RipFailed{};
  }
  if (const auto* failed = std::get_if<RipFailed>(&finished); failed && failed->message.empty())
    finished = RipFailed{"The rip broke off."};
  // A failure to keep the outcome is only printed, so that busy is still cleared and the event
  // still goes out.
  try {
    state->record.finish(finished);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "The rip's outcome couldn't be kept: %s\n", printable_text(error.what()).c_str());
  }
  // Cleared before the event is sent: a page that answers "rip-finished" with a new rip or a disc
  // load would otherwise be refused.
  state->busy.store(false);
  send_finished(*host, finished);
}

}  // namespace sonvella::ripper
