/*
 * Holds one rip's state behind a mutex and turns it into JSON on request. `begin` wipes the last
 * rip and hands out a new number, `apply` folds each progress report into a phase and one entry
 * per track, and `finish` stores the outcome. A null `finished_` is what marks a rip as running.
 * Outcomes pass through the same text writers as the events and are parsed back, so both have one
 * shape.
 */
#include "apps/ripper/commands/rip_record.h"

#include <utility>

#include "common/json_float.h"

namespace sonvella::ripper {
namespace {

// The fraction as the event writes it (a float's shortest form), so the record and the event agree.
double event_fraction(float fraction) {
  // Parsing the short text gives the double 0.1 for a 32-bit 0.1, where a plain cast would give
  // 0.10000000149. Text that parses to something other than a number counts as 0.
  const auto parsed = nlohmann::ordered_json::parse(json_float(fraction));
  return parsed.is_number() ? parsed.get<double>() : 0.0;
}

}  // namespace

std::uint64_t RipRecord::begin(RipRecordStart start) {
  std::lock_guard lock(mutex_);
  ++number_;
  tracks_.clear();
  // Must run before `start` is moved away below, which takes the list along. A number asked for
  // twice gets one entry.
  for (const auto number : start.tracks) tracks_[number] = TrackEntry{};
  start_ = std::move(start);
  phase_ = "spinning";
  recheck_.reset();
  finished_ = nullptr;
  disc_loaded_since_ = false;
  upload_ = {{"kind", "idle"}};
  return number_;
}

// The same steps as the page's own reading of the events, so that a page drawing from the record
// shows what a page that heard every event shows.
void RipRecord::apply(const RipProgress& progress) {
  std::lock_guard lock(mutex_);
  std::visit(Overloaded{
                 [&](const SpinningUp&) { phase_ = "spinning"; },
                 [&](const Verifying&) { phase_ = "verifying"; },
                 [&](const Plan& plan) {
                   // "after" sticks: a later reading report only changes the phase while it is
                   // "spinning".
                   recheck_ = plan.recheck;
                   phase_ = "after";
                 },
                 [&](const TrackProgress& track) {
                   auto& entry = tracks_[track.number];
                   entry.step = track_step_text(track.step);
                   entry.fraction = event_fraction(track.fraction);
                   entry.slow = track.slow;
                   if (track.step == TrackStep::reading) entry.read = entry.fraction;
                   if (track.step == TrackStep::checking) entry.check = entry.fraction;
                   // Both steps come after the second read, so its bar is filled even if the last
                   // checking report stopped at, say, 0.98.
                   if (track.step == TrackStep::rereading || track.step == TrackStep::saving) entry.check = 1;
                   if (track.step == TrackStep::reading && phase_ == "spinning") phase_ = "reading";
                 },
                 [&](const TrackDone& done) {
                   auto& entry = tracks_[done.track.number];
                   // The step stays "saving" for a finished track; the outcome, no longer null, is
                   // what tells it from one still being saved.
                   entry.step = "saving";
                   entry.fraction = 1;
                   entry.outcome = nlohmann::ordered_json::parse(track_outcome_json(done.track.outcome));
                 },
             },
             progress);
}

void RipRecord::finish(const RipFinished& finished) {
  // Written and parsed before the lock is taken, so a throw here leaves the record as it was.
  auto written = nlohmann::ordered_json::parse(rip_finished_json(finished));
  std::lock_guard lock(mutex_);
  finished_ = std::move(written);
}

void RipRecord::set_upload(std::uint64_t number, nlohmann::ordered_json upload) {
  std::lock_guard lock(mutex_);
  if (number == number_) upload_ = std::move(upload);
}

void RipRecord::disc_loaded() {
  std::lock_guard lock(mutex_);
  // `finished_` is also null before the first rip, so a load then, or during a rip, leaves no
  // mark.
  if (!finished_.is_null()) disc_loaded_since_ = true;
}

nlohmann::ordered_json RipRecord::json() const {
  std::lock_guard lock(mutex_);
  if (number_ == 0) return nullptr;
  nlohmann::ordered_json record;
  record["rip"] = number_;
  record["running"] = finished_.is_null();
  record["discLoadedSince"] = disc_loaded_since_;
  record["drive"] = start_.drive;
  record["disc"] = start_.disc;
  record["album"] = start_.album;
  record["tracks"] = start_.tracks;
  record["settings"] = {{"folder", start_.folder},
                        {"format", format_setting_text(start_.format)},
                        {"quality", {{"mp3", mp3_quality_setting_text(start_.mp3_quality)}, {"aacKbps", start_.aac_kbps}}}};
  record["phase"] = phase_;
  record["recheck"] = recheck_ ? nlohmann::ordered_json(*recheck_) : nlohmann::ordered_json(nullptr);
  auto progress = nlohmann::ordered_json::array();
  // Goes by ascending track number, while "tracks" above keeps the order asked for.
  for (const auto& [number, entry] : tracks_)
    progress.push_back({{"number", number},
                        {"step", entry.step},
                        {"fraction", entry.fraction},
                        {"slow", entry.slow},
                        {"read", entry.read},
                        {"check", entry.check},
                        {"outcome", entry.outcome}});
  record["progress"] = std::move(progress);
  record["finished"] = finished_;
  record["upload"] = upload_;
  return record;
}

}  // namespace sonvella::ripper
