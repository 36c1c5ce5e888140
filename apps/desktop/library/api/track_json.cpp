/*
 * Turns one `TrackRow` into the JSON record the page receives, without touching the database or
 * any shared state. `track_json` copies the plain fields and derives the rest through the helpers:
 * the badge from codec, depth and rates, the content type from the suffix, the creation time from
 * seconds. Values the row lacks become null, so the keys stay the same from track to track, except
 * "extra", which appears only when there are extra tags.
 */
#include "apps/desktop/library/api/track_json.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "common/text.h"

namespace sonvella {
namespace {

// A band runs from `from` up to the `from` of the step before it, so the table must stay sorted
// from highest to lowest.
struct RateStep {
  std::int64_t from;
  std::int64_t standard;
};
// The lowest rate of each band and the standard value it stands for; below 32 nothing is snapped.
constexpr std::array<RateStep, 12> rate_steps{{{311, 320}, {249, 256}, {218, 224}, {187, 192}, {156, 160},
                                               {125, 128}, {109, 112}, {94, 96}, {78, 80}, {63, 64},
                                               {47, 48}, {32, 32}}};

// The band is chosen first, then the tolerance decides. At 270 the band is 256: an mp3 may reach
// 263.68 and keeps 270, while an m4a may reach 307.2 and shows 256.
std::int64_t snapped_bit_rate(std::int64_t rate, std::string_view suffix) {
  const double tolerance = suffix == "mp3" ? 1.03 : 1.2;
  for (const auto& step : rate_steps) {
    if (rate < step.from) continue;
    // Returns either way: a rate too far above its own standard is shown as it is, and no lower
    // band is tried.
    return static_cast<double>(rate) <= tolerance * static_cast<double>(step.standard) ? step.standard : rate;
  }
  return rate;
}

// An m4a file can hold either codec, so the flag decides; other suffixes are put in ASCII
// capitals.
std::string codec_name(std::string_view suffix, bool keeps_every_sample) {
  if (suffix == "m4a") return keeps_every_sample ? "ALAC" : "AAC";
  std::string name(suffix);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

template <class T>
nlohmann::json optional_value(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

std::string badge_label(std::string_view suffix, bool keeps_every_sample, std::optional<std::int64_t> bit_depth,
                        std::optional<std::int64_t> sample_rate, std::optional<std::int64_t> bit_rate) {
  const std::string codec = codec_name(suffix, keeps_every_sample);
  // A depth or rate of zero counts as unknown and falls through to the bit rate.
  if (keeps_every_sample && bit_depth && sample_rate && *bit_depth > 0 && *sample_rate > 0) {
    // 48000 gives "48", 44100 gives "44.1".
    const std::string khz = *sample_rate % 1000 == 0 ? fmt::format("{}", *sample_rate / 1000)
                                                      : fmt::format("{:.1f}", static_cast<double>(*sample_rate) / 1000);
    return fmt::format("{} {}/{}", codec, *bit_depth, khz);
  }
  if (bit_rate && *bit_rate > 0) return fmt::format("{} {}", codec, snapped_bit_rate(*bit_rate, suffix));
  return codec;
}

std::string_view content_type_for_suffix(std::string_view suffix) {
  if (suffix == "mp3") return "audio/mpeg";
  if (suffix == "m4a") return "audio/mp4";
  if (suffix == "ogg" || suffix == "opus") return "audio/ogg";
  if (suffix == "wav") return "audio/wav";
  if (suffix == "flac") return "audio/flac";
  return "audio/aiff";
}

std::string utc_time_text(std::int64_t seconds) {
  // Floor division, so that times before 1970 fall on the day before with a positive time of day.
  std::int64_t days = seconds / 86400;
  // C++ division rounds towards zero: -1 gives day 0 and -1 second, corrected below to day -1 and
  // 86399, which is 1969-12-31T23:59:59.
  std::int64_t of_day = seconds % 86400;
  if (of_day < 0) {
    of_day += 86400;
    --days;
  }
  // Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
  const std::int64_t z = days + 719468;
  // An era is 400 years, 146097 days; the subtraction makes the division round down for negative
  // z.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t day_of_era = z - era * 146097;
  // Takes the leap days out first, so that the rest divides evenly by 365.
  const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months counted from March as 0, using the 153 days of each five-month run from March or
  // August. Day 306 gives mp 10, so day 1 of month 1.
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the year that began the March before, hence the added one: 369
  // + 1600 + 1 = 1970.
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.000Z", year, month, day, of_day / 3600, of_day % 3600 / 60,
                     of_day % 60);
}

// A duration that isn't finite is sent as null, since JSON has no NaN or infinity. "artVersion" is
// the file's modification time, so it moves when that does.
nlohmann::json track_json(const TrackRow& row) {
  nlohmann::json record = {
      {"id", row.id},
      {"title", row.title},
      {"artist", row.artist},
      {"albumId", row.album_id},
      {"album", row.album},
      {"albumArtist", row.album_artist},
      {"artistId", row.artist_id},
      {"trackNo", optional_value(row.track_no)},
      {"discNo", optional_value(row.disc_no)},
      {"year", optional_value(row.year)},
      {"genre", optional_value(row.genre)},
      {"duration", std::isfinite(row.duration) ? nlohmann::json(row.duration) : nlohmann::json(nullptr)},
      {"suffix", row.suffix},
      {"contentType", content_type_for_suffix(row.suffix)},
      {"badge", badge_label(row.suffix, row.sonvella, row.bit_depth, row.sample_rate, row.bit_rate)},
      {"sonvella", row.sonvella},
      {"bitRate", optional_value(row.bit_rate)},
      {"bitDepth", optional_value(row.bit_depth)},
      {"sampleRate", optional_value(row.sample_rate)},
      {"size", row.size},
      {"convertedFrom", nullptr},
      {"hasArt", row.has_art},
      {"artVersion", row.mtime},
      {"starred", row.starred},
      {"createdAt", utc_time_text(row.added_at)},
      {"owner", nullptr},
      {"canDownload", false},
      {"location", "computer"},
  };
  // A missing drive takes precedence when the row is also a placeholder.
  if (row.missing)
    record["unavailable"] = "Drive not connected";
  else if (row.placeholder)
    record["unavailable"] = "Not downloaded from the cloud";
  else
    record["unavailable"] = nullptr;
  if (!row.extra_tags.empty()) record["extra"] = extra_tags_to_json(row.extra_tags);
  return record;
}

}  // namespace sonvella
