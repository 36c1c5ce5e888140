/*
 * Writes a rip's progress and its final result as JSON text and passes progress on to the page.
 * The text is appended by hand to one string, so the order of the calls is the order of the
 * members, while string values go through the JSON library for escaping. Helpers that begin with a
 * comma need a member before them, which is why an object's first member is part of its opening
 * text. Reporting progress is also the way back: its return value carries stop and skip requests
 * to the reporting code.
 */
#include "apps/ripper/commands/rip_events.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "common/json_float.h"
#include "common/text.h"

namespace sonvella::ripper {
namespace {

// A JSON string; malformed UTF-8 becomes U+FFFD rather than failing the whole event.
void append_string(std::string& out, std::string_view text) {
  // The dump also adds the quotes and the escapes, so callers pass raw text; -1 keeps it on one
  // line.
  out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The name isn't escaped, so it must hold no quotes, backslashes or control characters; callers
// here pass literals.
void append_name(std::string& out, std::string_view name) {
  out += '"';
  out += name;
  out += "\":";
}

// The comma comes first: "title" with the text Intro appends ,"title":"Intro". Right after an
// opening brace that would be broken JSON.
void append_member(std::string& out, std::string_view name, std::string_view text) {
  out += ',';
  append_name(out, name);
  append_string(out, text);
}

// The value goes through std::to_string, which writes digits for a one-byte integer too, where
// appending it directly would add a character.
template <class Integer>
void append_integer_member(std::string& out, std::string_view name, Integer value) {
  out += ',';
  append_name(out, name);
  out += std::to_string(value);
}

void append_bool_member(std::string& out, std::string_view name, bool value) {
  out += ',';
  append_name(out, name);
  out += value ? "true" : "false";
}

// There is no catch-all case, so a new alternative in TrackOutcome doesn't compile until it is
// given its JSON here. Verified with 12 matches gives {"kind":"verified","matches":12}.
void append_outcome(std::string& out, const TrackOutcome& outcome) {
  std::visit(Overloaded{
                 [&](const Verified& verified) { out += "{\"kind\":\"verified\",\"matches\":" + std::to_string(verified.matches) + "}"; },
                 [&](const ReadTwice&) { out += "{\"kind\":\"readTwice\"}"; },
                 [&](const Problems&) { out += "{\"kind\":\"problems\"}"; },
                 [&](const Unchecked&) { out += "{\"kind\":\"unchecked\"}"; },
             },
             outcome);
}

void append_stats(std::string& out, const ReadStats& stats) {
  out += "{\"fixedSectors\":" + std::to_string(stats.fixedSectors);
  write_sector_list_field(out, "suspiciousSectors", stats.suspiciousSectors);
  write_sector_list_field(out, "unreadableSectors", stats.unreadableSectors);
  append_integer_member(out, "rereads", stats.rereads);
  out += '}';
}

}  // namespace

// Keeps the order of the list and writes the member even when it is empty: sectors 120 and 121
// give [120,121], none give [].
void write_sector_list_field(std::string& out, std::string_view name, const std::vector<std::int64_t>& sectors) {
  out += ',';
  append_name(out, name);
  out += '[';
  for (std::size_t i = 0; i < sectors.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(sectors[i]);
  }
  out += ']';
}

const char* track_step_text(TrackStep step) {
  switch (step) {
    case TrackStep::reading: return "reading";
    case TrackStep::checking: return "checking";
    case TrackStep::rereading: return "rereading";
    case TrackStep::saving: return "saving";
  }
  // Reached only by a value outside the enumerators; the function then still returns a valid text
  // instead of running off its end.
  return "reading";
}

std::string track_outcome_json(const TrackOutcome& outcome) {
  std::string out;
  append_outcome(out, outcome);
  return out;
}

// The member is written in either case, so a reader finds null rather than a missing name.
void write_dr_field(std::string& out, std::optional<double> dr) {
  out += ",\"dr\":";
  if (dr) append_json_float(out, *dr);  // writes null for NaN and the infinities
  else out += "null";
}

void write_learned_offset_field(std::string& out, std::optional<std::int32_t> offset) {
  out += ",\"learnedOffset\":";
  // Tests whether there is a value, not whether it is zero: a learned offset of 0 is written as 0,
  // and only an empty one as null.
  out += offset ? std::to_string(*offset) : "null";
}

// The report's value is a whole number, whereas a track's member of the same name is a float;
// hence the two writers.
void write_report_dr_field(std::string& out, std::optional<std::uint32_t> dr) {
  out += ",\"dr\":";
  out += dr ? std::to_string(*dr) : "null";
}

// Used both for the tracks of a report and for a "trackDone" event, so a change here shows in
// both. Bytes of a file path that aren't valid UTF-8 are replaced, so the text may differ from the
// path on disk.
void serialize_rip_track_result(std::string& out, const RipTrackResult& track) {
  out += "{\"number\":" + std::to_string(track.number);
  append_member(out, "title", track.title);
  append_member(out, "file", track.file.string());
  append_member(out, "crc", track.crc);
  out += ",\"outcome\":";
  append_outcome(out, track.outcome);
  out += ",\"stats\":";
  append_stats(out, track.stats);
  append_bool_member(out, "preEmphasis", track.preEmphasis);
  write_dr_field(out, track.dr);
  append_integer_member(out, "bytes", track.bytes);
  out += '}';
}

// Each track is appended straight to the report's string, with a comma before all but the first. A
// rip without tracks gives an empty array, one without a cover gives null.
std::string rip_report_json(const RipReport& report) {
  std::string out = "{\"folder\":";
  append_string(out, report.folder.string());
  out += ",\"tracks\":[";
  for (std::size_t i = 0; i < report.tracks.size(); ++i) {
    if (i > 0) out += ',';
    serialize_rip_track_result(out, report.tracks[i]);
  }
  out += "],\"cover\":";
  if (report.cover) append_string(out, report.cover->string());
  else out += "null";
  append_member(out, "log", report.log.string());
  append_integer_member(out, "offset", report.offset);
  write_learned_offset_field(out, report.learnedOffset);
  write_report_dr_field(out, report.dr);
  out += '}';
  return out;
}

// The member "type" tells the reader which other members to expect. A plan to recheck tracks 2 and
// 5 becomes {"type":"plan","recheck":[2,5]}, while "spinningUp" and "verifying" carry nothing
// else.
std::string rip_progress_json(const RipProgress& progress) {
  return std::visit(
      Overloaded{
          [](const SpinningUp&) { return std::string("{\"type\":\"spinningUp\"}"); },
          [](const TrackProgress& track) {
            std::string out = "{\"type\":\"track\",\"number\":" + std::to_string(track.number);
            append_member(out, "step", track_step_text(track.step));
            out += ",\"fraction\":";
            append_json_float(out, track.fraction);
            append_bool_member(out, "slow", track.slow);
            out += '}';
            return out;
          },
          [](const Verifying&) { return std::string("{\"type\":\"verifying\"}"); },
          [](const Plan& plan) {
            std::string out = "{\"type\":\"plan\",\"recheck\":[";
            for (std::size_t i = 0; i < plan.recheck.size(); ++i) {
              if (i > 0) out += ',';
              out += std::to_string(plan.recheck[i]);
            }
            out += "]}";
            return out;
          },
          [](const TrackDone& done) {
            std::string out = "{\"type\":\"trackDone\",\"track\":";
            serialize_rip_track_result(out, done.track);
            out += '}';
            return out;
          },
      },
      progress);
}

// One of three endings: "done" holds the whole report, "failed" a message, and "stopped" nothing
// more.
std::string rip_finished_json(const RipFinished& finished) {
  return std::visit(Overloaded{
                        [](const RipDone& done) { return "{\"type\":\"done\",\"report\":" + rip_report_json(done.report) + "}"; },
                        [](const RipFailed& failed) {
                          std::string out = "{\"type\":\"failed\"";
                          append_member(out, "message", failed.message);
                          out += '}';
                          return out;
                        },
                        [](const RipStopped&) { return std::string("{\"type\":\"stopped\"}"); },
                    },
                    finished);
}

ProgressAnswer emit_rip_progress(RipperHost& host, const std::atomic<bool>& stop,
                                 const std::atomic<std::uint8_t>& skip, const RipProgress& progress) {
  // Stays empty unless the track is being checked or reread, because a skip request concerns only
  // that part of the work. With skip at 5, track 5 in the checking step is answered with skip, but
  // in the reading step, or for track 6, the rip goes on.
  std::optional<std::uint8_t> checked_track;
  if (const auto* track = std::get_if<TrackProgress>(&progress))
    if (track->step == TrackStep::checking || track->step == TrackStep::rereading) checked_track = track->number;
  // A failed send is logged and goes no further, so the rip continues and the requests below are
  // still looked at.
  try {
    host.emit_written("rip", rip_progress_json(progress));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "A rip progress event couldn't be sent: %s\n", printable_text(error.what()).c_str());
  }
  // Read after the send, so a request made meanwhile counts at once, and stop wins when both are
  // set. Neither flag is cleared here: the same track is answered with skip again at each later
  // check until the value changes.
  if (stop.load()) return ProgressAnswer::stop;
  if (checked_track && skip.load() == *checked_track) return ProgressAnswer::skip;
  return ProgressAnswer::continue_;
}

}  // namespace sonvella::ripper
