// The two events of a rip, written as the page reads them: "rip" for every progress value and one
// "rip-finished" with the outcome. Written by hand as compact JSON so that floats keep their
// shortest form (a 32-bit fraction of 0.1 stays 0.1) on the event stream and in sonvella-cli alike;
// and the progress sink through which `stop` and `skip_track` reach the rip.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "apps/ripper/commands/ripper_host.h"
#include "apps/ripper/core/rip_records.h"

namespace sonvella::ripper {

// How a rip ended: done with its report, failed with one sentence, or stopped by the user.
struct RipDone {
  RipReport report;
};
struct RipFailed {
  std::string message;
};
struct RipStopped {};
using RipFinished = std::variant<RipDone, RipFailed, RipStopped>;

// A visitor of the rip's variants made of one lambda per case.
template <class... Cases>
struct Overloaded : Cases... {
  using Cases::operator()...;
};

// Member writers: each appends a comma and `"name":value` to an object being written. Text that
// isn't valid UTF-8 (a path of odd bytes) is written with U+FFFD in its place, so none can fail.
void write_sector_list_field(std::string& out, std::string_view name, const std::vector<std::int64_t>& sectors);
void write_dr_field(std::string& out, std::optional<double> dr);                   // 12 -> 12.0, NaN -> null
void write_learned_offset_field(std::string& out, std::optional<std::int32_t> offset);
void write_report_dr_field(std::string& out, std::optional<std::uint32_t> dr);

// "reading", "checking", "rereading" or "saving".
const char* track_step_text(TrackStep step);
// {"kind":…} and the kind's members, as a finished track's "outcome".
std::string track_outcome_json(const TrackOutcome& outcome);
// One finished track: {"number","title","file","crc","outcome","stats","preEmphasis","dr","bytes"}.
void serialize_rip_track_result(std::string& out, const RipTrackResult& track);
// {"folder","tracks","cover","log","offset","learnedOffset","dr"}.
std::string rip_report_json(const RipReport& report);
// The payload of "rip": {"type":…} and the variant's members.
std::string rip_progress_json(const RipProgress& progress);
// The payload of "rip-finished": {"type":"done","report":…}, {"type":"failed","message":…} or
// {"type":"stopped"}.
std::string rip_finished_json(const RipFinished& finished);

// The rip's progress sink, on the rip worker's thread: sends `progress` as "rip" (a failed send is
// ignored) and then answers stop when the stop flag is set, skip when the report is the checking or
// rereading of the track in the skip cell, else continue. Takes no lock of its own.
ProgressAnswer emit_rip_progress(RipperHost& host, const std::atomic<bool>& stop,
                                 const std::atomic<std::uint8_t>& skip, const RipProgress& progress);

}  // namespace sonvella::ripper
