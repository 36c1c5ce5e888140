/*
 * Derives text from a disc's table of contents: a hashed id, a plain list of sector addresses, and
 * a placeholder album that carries the id. The release summary is separate and works on album
 * metadata alone. Nothing is kept between calls, so the same Toc gives the same strings each time.
 */
#include "apps/ripper/core/disc_id.h"

#include <array>
#include <span>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "common/base64.h"

namespace sonvella::ripper {
namespace {

constexpr std::int64_t kLeadInSectors = 150;

// Base64 with '.', '_' and '-' in place of '+', '/' and '=', so the id is safe in URLs and file names.
std::string url_safe_base64(std::span<const unsigned char> bytes) {
  auto encoded = encode_base64(bytes);
  for (char& c : encoded) {
    if (c == '+') c = '.';
    else if (c == '/') c = '_';
    else if (c == '=') c = '-';
  }
  return encoded;
}

// True when the first four bytes of `date` end on a character boundary of UTF-8.
bool has_year(const std::string& date) {
  if (date.size() < 4) return false;
  // With "2024-05" the fifth byte is '-', not a UTF-8 continuation byte, so "2024" can be cut off
  // without splitting a character. Digits aren't checked.
  return date.size() == 4 || (static_cast<unsigned char>(date[4]) & 0xC0) != 0x80;
}

}  // namespace

std::string musicbrainz_disc_id(const Toc& toc) {
  const auto audio = audio_tracks(toc);
  // Slot 0 holds the end of the audio and slots 1 to 99 are indexed by track number. Unused slots
  // stay zero but are still hashed, so the text is 4 + 100 × 8 = 804 characters for every disc
  // with two-digit hex track numbers.
  std::array<std::int64_t, 100> offsets{};
  offsets[0] = audio_end_lba(toc) + kLeadInSectors;
  for (const TocEntry& track : audio)
    if (track.number < offsets.size()) offsets[track.number] = track.lba + kLeadInSectors;

  // front() and back() need at least one audio track.
  std::string text = fmt::format("{:02X}{:02X}", audio.front().get().number, audio.back().get().number);
  for (std::int64_t offset : offsets) fmt::format_to(std::back_inserter(text), "{:08X}", offset);

  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return url_safe_base64(digest);
}

std::string ctdb_toc_string(const Toc& toc) {
  std::string text;
  // Audio tracks at 0 and 15000, a data track at 200000 and a lead-out at 250000 give
  // "0:15000:-200000:250000".
  for (const TocEntry& track : toc.tracks)
    fmt::format_to(std::back_inserter(text), "{}{}:", track.audio ? "" : "-", track.lba);
  const std::uint8_t last_session = toc.tracks.empty() ? 0 : toc.tracks.back().session;
  fmt::format_to(std::back_inserter(text), "{}", session_leadout(toc, last_session));
  return text;
}

AlbumMeta manual_album_meta(const Toc& toc) {
  AlbumMeta album;
  album.source = "manual";
  album.discNumber = 1;
  album.discTotal = 1;
  album.discId = musicbrainz_disc_id(toc);
  for (const TocEntry& track : audio_tracks(toc)) {
    TrackMeta meta;
    meta.number = track.number;
    meta.title = fmt::format("Track {}", track.number);
    album.tracks.push_back(std::move(meta));
  }
  return album;
}

std::string release_summary(const AlbumMeta& album) {
  std::vector<std::string> parts;
  auto add = [&parts](const std::optional<std::string>& value) {
    if (value && !value->empty()) parts.push_back(*value);
  };
  add(album.country);
  if (album.date && has_year(*album.date)) add(album.date->substr(0, 4));
  add(album.label);
  add(album.catalogNumber);
  add(album.barcode);
  return fmt::format("{}", fmt::join(parts, " \u00B7 "));
}

}  // namespace sonvella::ripper
