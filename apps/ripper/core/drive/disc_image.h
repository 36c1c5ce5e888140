// A described audio CD for tests and demos: its full-TOC reply, the table it stands for and its true
// audio, built from a list of tracks (sessions, data tracks, hidden audio, pre-emphasis, sound kinds).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "apps/ripper/core/drive/toc.h"

namespace sonvella::ripper {

// One 11-byte descriptor of a full-TOC reply, its address fields as the drive writes them.
struct TocDescriptor {
  std::uint8_t session = 1;
  std::uint8_t adr = 1;
  std::uint8_t control = 0;
  std::uint8_t point = 0;
  std::uint8_t pmin = 0, psec = 0, pframe = 0;

  // A track (POINT 1..99) or lead-out (POINT 0xA2) descriptor starting at `lba`.
  static TocDescriptor at(std::uint8_t session, std::uint8_t control, std::uint8_t point, std::int64_t lba);
};

// The reply bytes: a header whose data length covers the descriptors, then the descriptors in order.
std::vector<std::uint8_t> encode_full_toc(std::span<const TocDescriptor> descriptors);

// Control bits of a descriptor.
inline constexpr std::uint8_t kControlPreEmphasis = 0x01;
inline constexpr std::uint8_t kControlData = 0x04;

enum class SoundKind : std::uint8_t { noise, tone, silence };

// What a stretch of audio holds: seeded white noise, a sine tone, or digital silence.
struct Sound {
  SoundKind kind = SoundKind::noise;
  std::uint64_t seed = 1;
  double hz = 440.0;
  double amplitude = 0.5;  // of full scale
};

// Fills CD audio bytes (whole frames) with a sound; noise is the same for the same seed.
void fill_sound(std::span<std::uint8_t> bytes, const Sound& sound);

struct ImageTrack {
  std::int64_t sectors = 75;
  bool audio = true;
  bool preEmphasis = false;
  std::uint8_t session = 1;
  Sound sound;
};

struct DiscImage {
  std::vector<std::uint8_t> full_toc;  // the format 2 reply
  std::vector<std::uint8_t> cd_text;   // the format 5 reply; empty when the disc has none
  Toc toc;                             // the table the reply describes
  std::vector<std::uint8_t> audio;     // true audio from LBA 0 to the end of the disc

  std::int64_t sectors() const noexcept { return static_cast<std::int64_t>(audio.size() / 2352); }
  std::int64_t frames() const noexcept { return static_cast<std::int64_t>(audio.size() / 4); }
};

// Lays tracks out one after the other from LBA 0, with the 11,400-sector gap before each new session.
class DiscImageBuilder {
 public:
  // Audio before track 1, so that track 1 starts after LBA 0.
  DiscImageBuilder& hidden_audio(std::int64_t sectors, Sound sound);
  DiscImageBuilder& track(ImageTrack track);
  // Adds the ADR 5 multi-session pointers (B0, C0) and the A0/A1 descriptors of every session.
  DiscImageBuilder& pointers(bool with_pointers);
  // Off: the image has its table of contents but no audio (for listing a drive, not reading it).
  DiscImageBuilder& audio(bool with_audio);
  DiscImage build() const;

 private:
  std::int64_t hidden_sectors_ = 0;
  Sound hidden_sound_;
  std::vector<ImageTrack> tracks_;
  bool pointers_ = true;
  bool audio_ = true;
};

}  // namespace sonvella::ripper
