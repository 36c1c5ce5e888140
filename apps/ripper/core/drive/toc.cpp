/*
 * Turns a drive's raw full table of contents into a sorted, checked Toc and answers questions
 * about where tracks and the audio end. read_toc fetches the reply, from_full_toc decodes its
 * descriptors and sorts them, and check_toc then refuses tables whose positions can't be right.
 * The accessors at the end rely on that sorting: lead-outs are found by position, and the end of
 * the audio by walking the tracks in number order. check_toc itself uses those accessors, so a
 * change to them also changes which discs are accepted.
 */
#include "apps/ripper/core/drive/toc.h"

#include <algorithm>

#include "apps/ripper/core/drive/cd_drive.h"

namespace sonvella::ripper {
namespace {

constexpr std::size_t kHeaderBytes = 4;
constexpr std::size_t kDescriptorBytes = 11;
constexpr std::uint8_t kPointLeadOut = 0xA2;
constexpr std::int64_t kEarliestLba = -150;

// Sector address of a minute/second/frame time, at 75 frames a second with the first 150 frames
// before address 0. So 00:02:00 gives 2 * 75 - 150 = 0, and 00:00:00 gives -150, the lowest
// address check_toc accepts.
std::int64_t msf_to_lba(std::uint8_t minute, std::uint8_t second, std::uint8_t frame) {
  return (std::int64_t{minute} * 60 + second) * 75 + frame - 150;
}

}  // namespace

std::string_view toc_error_message(TocError error) noexcept {
  switch (error) {
    case TocError::Short: return "the disc's table of contents is too short";
    case TocError::NoAudio: return "no audio tracks on this disc";
    case TocError::Inconsistent: return "the disc's table of contents doesn't add up";
  }
  return "";
}

std::string_view toc_error_name(TocError error) noexcept {
  switch (error) {
    case TocError::Short: return "Short";
    case TocError::NoAudio: return "NoAudio";
    case TocError::Inconsistent: return "Inconsistent";
  }
  return "";
}

std::expected<Toc, TocError> from_full_toc(std::span<const std::uint8_t> reply) {
  if (reply.size() < kHeaderBytes) return std::unexpected(TocError::Short);
  const std::size_t data_length = (std::size_t{reply[0]} << 8) | reply[1];
  // The length field doesn't count its own two bytes, hence the + 2; the smaller value wins, so
  // neither a cut-off reply nor spare bytes after the table are misread. One descriptor gives
  // length 13, end 15 and count (15 - 4) / 11 = 1.
  const std::size_t end = std::min(data_length + 2, reply.size());
  // A data length of 0 or 1 claims to end inside the header itself.
  if (end < kHeaderBytes) return std::unexpected(TocError::Short);

  Toc toc;
  std::vector<std::pair<std::uint8_t, std::int64_t>> leadouts;  // (session, lba)
  // The division drops an incomplete descriptor at the end, so each subspan below stays inside the
  // reply.
  const std::size_t count = (end - kHeaderBytes) / kDescriptorBytes;
  for (std::size_t i = 0; i < count; ++i) {
    const auto d = reply.subspan(kHeaderBytes + i * kDescriptorBytes, kDescriptorBytes);
    const std::uint8_t session = d[0];
    const std::uint8_t adr = d[1] >> 4;
    const std::uint8_t control = d[1] & 0x0F;
    const std::uint8_t point = d[3];
    if (adr != 1) continue;
    const std::int64_t lba = msf_to_lba(d[8], d[9], d[10]);
    // Other points, apart from the lead-out, carry no track start and are passed over.
    if (point >= 1 && point <= 99) {
      toc.tracks.push_back({.lba = lba, .number = point, .session = session,
                            .audio = (control & 0x04) == 0, .preEmphasis = (control & 0x01) != 0});
    } else if (point == kPointLeadOut) {
      leadouts.emplace_back(session, lba);
    }
  }
  std::stable_sort(toc.tracks.begin(), toc.tracks.end(),
                   [](const TocEntry& a, const TocEntry& b) { return a.number < b.number; });
  // The session numbers are dropped after this sort, and session_leadout finds a lead-out by its
  // position alone, so the order must be by session.
  std::stable_sort(leadouts.begin(), leadouts.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [session, lba] : leadouts) toc.leadouts.push_back(lba);

  if (std::none_of(toc.tracks.begin(), toc.tracks.end(), [](const TocEntry& t) { return t.audio; }))
    return std::unexpected(TocError::NoAudio);
  if (auto checked = check_toc(toc); !checked) return std::unexpected(checked.error());
  return toc;
}

std::expected<void, TocError> check_toc(const Toc& toc) {
  const auto audio = audio_tracks(toc);
  // This has to come first: audio_end_lba and audio.back() below need at least one audio entry.
  if (audio.empty()) return std::unexpected(TocError::NoAudio);
  if (toc.leadouts.empty()) return std::unexpected(TocError::Inconsistent);
  for (std::int64_t leadout : toc.leadouts)
    if (leadout < kEarliestLba) return std::unexpected(TocError::Inconsistent);
  for (std::size_t i = 0; i < toc.tracks.size(); ++i) {
    if (toc.tracks[i].lba < kEarliestLba) return std::unexpected(TocError::Inconsistent);
    // Equal starts are refused too, since the earlier track would have no length.
    if (i > 0 && toc.tracks[i].lba <= toc.tracks[i - 1].lba) return std::unexpected(TocError::Inconsistent);
  }
  for (const TocEntry& track : audio)
    if (track_end_lba(toc, track) <= track.lba) return std::unexpected(TocError::Inconsistent);
  // This can fail where the loop above passes, because audio_end_lba takes off the session gap.
  // With the last audio track at 240000 and a data track of the next session at 250000, the audio
  // would end at 238600, before that track starts.
  if (audio_end_lba(toc) <= audio.back().get().lba) return std::unexpected(TocError::Inconsistent);
  return {};
}

std::expected<Toc, IoError> read_toc(CdDrive& drive) {
  // from_full_toc reads the address bytes as minute, second and frame, so the reply must be asked
  // for in that form.
  auto reply = drive.read_toc_raw(2, true);
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto toc = from_full_toc(*reply);
  if (!toc) {
    IoError error = IoError::fixed(IoErrorKind::invalid_data, std::string(toc_error_message(toc.error())));
    error.toc_error = toc.error();
    return std::unexpected(std::move(error));
  }
  return std::move(*toc);
}

// The references point into toc.tracks, so they hold only while that Toc lives and its track list
// is unchanged.
std::vector<std::reference_wrapper<const TocEntry>> audio_tracks(const Toc& toc) {
  std::vector<std::reference_wrapper<const TocEntry>> audio;
  for (const TocEntry& track : toc.tracks)
    if (track.audio) audio.emplace_back(track);
  return audio;
}

std::int64_t session_leadout(const Toc& toc, std::uint8_t session) noexcept {
  if (toc.leadouts.empty()) return 0;
  const std::size_t position = session == 0 ? 0 : session - 1u;
  return position < toc.leadouts.size() ? toc.leadouts[position] : toc.leadouts.back();
}

std::int64_t audio_end_lba(const Toc& toc) {
  const auto audio = audio_tracks(toc);
  const TocEntry& last = audio.back();
  // Tracks are sorted by number, so the first match is the data track closest after the audio. At
  // 250000 it ends the audio there when in the same session, or at 250000 - 11400 = 238600 when in
  // another. Data tracks before the last audio track don't count.
  for (const TocEntry& track : toc.tracks) {
    if (track.number > last.number && !track.audio)
      return track.session == last.session ? track.lba : track.lba - kSessionGapSectors;
  }
  return session_leadout(toc, last.session);
}

std::int64_t track_end_lba(const Toc& toc, const TocEntry& track) noexcept {
  // A following track in another session doesn't match, so the last track of a session ends at its
  // own lead-out and not at the next session's first track.
  for (const TocEntry& other : toc.tracks)
    if (other.number == track.number + 1 && other.session == track.session) return other.lba;
  return session_leadout(toc, track.session);
}

}  // namespace sonvella::ripper
