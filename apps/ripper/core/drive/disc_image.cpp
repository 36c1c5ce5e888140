/*
 * Builds a synthetic disc in which the raw table-of-contents reply, the decoded table and the
 * audio all describe the same layout. The builder's setters only store the description; build()
 * then walks the tracks once with a running sector position, adding to the descriptors, the table
 * and a list of sound stretches together. Encoding the descriptors and rendering the stretches
 * come last, when the total length is known. Noise is seeded, so a description gives the same
 * audio on each build with the same library.
 */
#include "apps/ripper/core/drive/disc_image.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "apps/ripper/core/drive/cd_drive.h"

namespace sonvella::ripper {
namespace {

void put_frame(std::span<std::uint8_t> bytes, std::size_t frame, std::int16_t left, std::int16_t right) {
  auto* p = bytes.data() + frame * 4;
  p[0] = static_cast<std::uint8_t>(left & 0xFF);
  p[1] = static_cast<std::uint8_t>((left >> 8) & 0xFF);
  p[2] = static_cast<std::uint8_t>(right & 0xFF);
  p[3] = static_cast<std::uint8_t>((right >> 8) & 0xFF);
}

TocDescriptor pointer(std::uint8_t session, std::uint8_t point, std::uint8_t pmin) {
  return {.session = session, .adr = 1, .control = 0, .point = point, .pmin = pmin};
}

}  // namespace

TocDescriptor TocDescriptor::at(std::uint8_t session, std::uint8_t control, std::uint8_t point,
                                std::int64_t lba) {
  // Minute, second and frame addresses start 150 frames before LBA 0, so LBA 0 is 00:02:00 and LBA
  // 11,400 is frame 11,550, or 02:34:00. Addresses below −150 are held at 0.
  const std::int64_t frames = std::max<std::int64_t>(lba + 150, 0);
  return {.session = session, .adr = 1, .control = control, .point = point,
          .pmin = static_cast<std::uint8_t>(std::min<std::int64_t>(frames / (60 * 75), 255)),
          .psec = static_cast<std::uint8_t>(frames / 75 % 60),
          .pframe = static_cast<std::uint8_t>(frames % 75)};
}

std::vector<std::uint8_t> encode_full_toc(std::span<const TocDescriptor> descriptors) {
  std::uint8_t last_session = 1;
  for (const auto& d : descriptors) last_session = std::max(last_session, d.session);
  // The length counts the two session bytes and 11 bytes per descriptor, but not its own two
  // bytes: 3 descriptors give 35, while the reply is 37 bytes long.
  const std::size_t data_length = 2 + descriptors.size() * 11;
  std::vector<std::uint8_t> reply{static_cast<std::uint8_t>(data_length >> 8),
                                  static_cast<std::uint8_t>(data_length & 0xFF), 1, last_session};
  for (const auto& d : descriptors) {
    // ADR takes the high four bits and control the low four: ADR 1 with control 4 gives 0x14.
    const std::uint8_t bytes[11] = {d.session, static_cast<std::uint8_t>(d.adr << 4 | (d.control & 0x0F)),
                                    0, d.point, 0, 0, 0, 0, d.pmin, d.psec, d.pframe};
    reply.insert(reply.end(), std::begin(bytes), std::end(bytes));
  }
  return reply;
}

void fill_sound(std::span<std::uint8_t> bytes, const Sound& sound) {
  const std::size_t frames = bytes.size() / 4;
  switch (sound.kind) {
    case SoundKind::silence:
      std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
      return;
    case SoundKind::noise: {
      std::mt19937_64 random(sound.seed);
      // The standard deviation is a third of the amplitude, so nearly all samples stay within it;
      // the clamp catches the rare ones beyond 16 bits.
      std::normal_distribution<double> normal(0.0, sound.amplitude * 32767.0 / 3.0);
      auto sample = [&] { return static_cast<std::int16_t>(std::clamp(normal(random), -32768.0, 32767.0)); };
      for (std::size_t f = 0; f < frames; ++f) {
        // Left is drawn in its own statement because the order in which call arguments are
        // evaluated is unspecified; two draws inside the call could swap the channels between
        // compilers.
        const std::int16_t left = sample();
        put_frame(bytes, f, left, sample());
      }
      return;
    }
    case SoundKind::tone: {
      const double step = 2.0 * std::numbers::pi * sound.hz / 44100.0;
      // The phase starts at zero in each call, so two neighbouring tone stretches don't join
      // smoothly.
      for (std::size_t f = 0; f < frames; ++f) {
        const double value = std::round(sound.amplitude * 32767.0 * std::sin(step * static_cast<double>(f)));
        const auto sample = static_cast<std::int16_t>(std::clamp(value, -32768.0, 32767.0));
        put_frame(bytes, f, sample, sample);
      }
      return;
    }
  }
}

DiscImageBuilder& DiscImageBuilder::hidden_audio(std::int64_t sectors, Sound sound) {
  hidden_sectors_ = sectors;
  hidden_sound_ = sound;
  return *this;
}

DiscImageBuilder& DiscImageBuilder::track(ImageTrack track) {
  tracks_.push_back(track);
  return *this;
}

DiscImageBuilder& DiscImageBuilder::pointers(bool with_pointers) {
  pointers_ = with_pointers;
  return *this;
}

DiscImageBuilder& DiscImageBuilder::audio(bool with_audio) {
  audio_ = with_audio;
  return *this;
}

DiscImage DiscImageBuilder::build() const {
  DiscImage image;
  std::vector<TocDescriptor> descriptors;
  std::int64_t position = hidden_sectors_;
  // The stretches must add up to `position` at the end, since the audio buffer is sized from it.
  // Each step forward therefore needs a matching stretch, beginning with the hidden audio, even
  // when that is 0 sectors long.
  std::vector<std::pair<std::int64_t, Sound>> stretches{{hidden_sectors_, hidden_sound_}};

  // Takes zero-based track indexes and reads `position` by reference, so it must run before the
  // session gap is added; otherwise the lead-out would land after the gap.
  auto close_session = [&](std::uint8_t session, std::size_t first, std::size_t last) {
    if (pointers_) {
      descriptors.push_back(pointer(session, 0xA0, static_cast<std::uint8_t>(first + 1)));
      descriptors.push_back(pointer(session, 0xA1, static_cast<std::uint8_t>(last + 1)));
    }
    descriptors.push_back(TocDescriptor::at(session, 0, 0xA2, position));
    image.toc.leadouts.push_back(position);
  };

  std::size_t session_first = 0;
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    const ImageTrack& track = tracks_[i];
    if (i > 0 && track.session != tracks_[i - 1].session) {
      close_session(tracks_[i - 1].session, session_first, i - 1);
      if (pointers_) {
        // Points to where the next session's first track will start: a session ending at sector
        // 1,000 gives 12,400 with the 11,400-sector gap.
        TocDescriptor next = TocDescriptor::at(tracks_[i - 1].session, 0, 0xB0, position + kSessionGapSectors);
        next.adr = 5;
        descriptors.push_back(next);
      }
      stretches.emplace_back(kSessionGapSectors, Sound{.kind = SoundKind::silence});
      position += kSessionGapSectors;
      session_first = i;
    }
    const std::uint8_t control = (track.audio ? 0 : kControlData) | (track.preEmphasis ? kControlPreEmphasis : 0);
    const auto number = static_cast<std::uint8_t>(i + 1);
    descriptors.push_back(TocDescriptor::at(track.session, control, number, position));
    image.toc.tracks.push_back({.lba = position, .number = number, .session = track.session,
                                .audio = track.audio, .preEmphasis = track.preEmphasis});
    stretches.emplace_back(track.sectors, track.sound);
    position += track.sectors;
  }
  // The loop closes a session only when the next one begins, so the last is closed here. Without
  // tracks there is no lead-out at all.
  if (!tracks_.empty()) close_session(tracks_.back().session, session_first, tracks_.size() - 1);
  if (pointers_ && tracks_.size() > 1 && tracks_.front().session != tracks_.back().session) {
    TocDescriptor c0{.session = 1, .adr = 5, .point = 0xC0, .pmin = 0x5F};
    descriptors.push_back(c0);
  }
  image.full_toc = encode_full_toc(descriptors);
  // The reply and the table are complete by now; `audio` stays empty, so sectors() and frames()
  // answer 0.
  if (!audio_) return image;

  image.audio.resize(static_cast<std::size_t>(position) * kSectorBytes);
  std::size_t at = 0;
  // Stretches are rendered in disc order, each into its own slice, so sector n of the disc starts
  // at byte n × 2352.
  for (const auto& [sectors, sound] : stretches) {
    const std::size_t length = static_cast<std::size_t>(sectors) * kSectorBytes;
    fill_sound(std::span(image.audio).subspan(at, length), sound);
    at += length;
  }
  return image;
}

}  // namespace sonvella::ripper
