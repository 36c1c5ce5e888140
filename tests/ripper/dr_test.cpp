#include "apps/ripper/core/dr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>

namespace sonvella::ripper {
namespace {

constexpr std::size_t kBlock = 132300;

// Builds CD audio frame by frame from a function of (frame, channel) giving values in −1..1.
template <typename Signal>
std::vector<std::uint8_t> audio(std::size_t frames, Signal signal) {
  std::vector<std::uint8_t> bytes(frames * 4);
  for (std::size_t f = 0; f < frames; ++f)
    for (int channel = 0; channel < 2; ++channel) {
      const double value = std::clamp(std::round(signal(f, channel) * 32768.0), -32768.0, 32767.0);
      const auto sample = static_cast<std::int16_t>(value);
      bytes[f * 4 + channel * 2] = static_cast<std::uint8_t>(sample & 0xFF);
      bytes[f * 4 + channel * 2 + 1] = static_cast<std::uint8_t>((sample >> 8) & 0xFF);
    }
  return bytes;
}

double sine(std::size_t f, double hz, double amplitude = 1.0) {
  return amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(f) / 44100.0);
}

TEST(TrackDynamicRange, ReferenceSignals) {
  // A full-scale square wave: peak 1, RMS √2 after the doubling, so 20·log10(1/√2).
  const auto square = audio(3 * kBlock, [](std::size_t f, int) { return (f / 50) % 2 ? -1.0 : 1.0; });
  EXPECT_NEAR(*track_dynamic_range(square), -3.0103, 0.001);
  const auto full_sine = audio(3 * kBlock, [](std::size_t f, int) { return sine(f, 1000, 32767.0 / 32768.0); });
  EXPECT_NEAR(*track_dynamic_range(full_sine), 0.0, 0.001);
}

TEST(TrackDynamicRange, BlocksAndUndefinedMeasures) {
  const auto tone = [](std::size_t f, int) { return sine(f, 440, 0.5); };
  EXPECT_FALSE(track_dynamic_range(std::vector<std::uint8_t>(kBlock * 4 - 1)));
  EXPECT_TRUE(track_dynamic_range(audio(kBlock, tone)));

  // Silence, one silent channel, and sound in only one block (no second peak) have no measure.
  EXPECT_FALSE(track_dynamic_range(std::vector<std::uint8_t>(4 * kBlock * 4)));
  EXPECT_FALSE(track_dynamic_range(audio(2 * kBlock, [](std::size_t f, int channel) { return channel ? 0.0 : sine(f, 440, 0.5); })));
  EXPECT_FALSE(track_dynamic_range(audio(4 * kBlock, [](std::size_t f, int) { return f / kBlock == 2 ? sine(f, 440, 0.5) : 0.0; })));

  // Two full blocks and a last block under a second: three peaks, two RMS values, k = 1. The quiet
  // first block holds the second-largest peak, 0.85; the loudest RMS is the 0.8 square of block two.
  const auto shaped = audio(2 * kBlock + 44099, [](std::size_t f, int) {
    if (f < kBlock) return f == 10 ? 0.85 : 0.01;
    if (f < 2 * kBlock) return (f / 50) % 2 ? -0.8 : 0.8;
    return f == 2 * kBlock + 5 ? 0.9 : 0.0;
  });
  EXPECT_NEAR(*track_dynamic_range(shaped), 20.0 * std::log10(0.85 / (0.8 * std::sqrt(2.0))), 0.001);
}

TEST(AlbumDynamicRange, RoundedMean) {
  EXPECT_EQ(album_dynamic_range(std::vector<double>{8.4, 9.6, 11.0}), 10u);
  EXPECT_EQ(album_dynamic_range(std::vector<double>{7.5, 8.5}), 8u);
  EXPECT_EQ(album_dynamic_range(std::vector<double>{8.5}), 9u);
  EXPECT_EQ(album_dynamic_range(std::vector<double>{-3.01}), 0u);
  EXPECT_FALSE(album_dynamic_range(std::vector<double>{}));
}

#ifdef SONVELLA_FFMPEG
// FFmpeg's meter quantises levels and needs a block count divisible by five to use the same loudest
// fifth; on such a signal the two agree closely.
TEST(TrackDynamicRange, AgreesWithFfmpegOnMusicLikeAudio) {
  std::mt19937 random(42);
  std::uniform_real_distribution<double> level(0.05, 0.45);
  std::vector<double> levels(20);
  for (double& l : levels) l = level(random);
  std::normal_distribution<double> noise(0.0, 0.03);
  const auto music = audio(20 * kBlock, [&](std::size_t f, int channel) {
    const double envelope = levels[f / kBlock] * (0.8 + 0.2 * std::sin(static_cast<double>(f) / 9000.0));
    const double chord = 0.6 * sine(f, 220 + channel) + 0.3 * sine(f, 331) + 0.1 * sine(f, 1307 - 3 * channel);
    const double hit = (f % 22050 < 300) ? 0.5 * std::exp(-static_cast<double>(f % 22050) / 60.0) : 0.0;
    return envelope * (chord + hit) + noise(random) * envelope;
  });
  const auto ours = track_dynamic_range(music);
  ASSERT_TRUE(ours);

  const auto path = std::filesystem::temp_directory_path() /
                    ("sonvella-dr-" + std::to_string(reinterpret_cast<std::uintptr_t>(&music)) + ".raw");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(music.data()), static_cast<std::streamsize>(music.size()));
  const std::string command = std::string(SONVELLA_FFMPEG) + " -hide_banner -nostats -f s16le -ar 44100 -ac 2 -i '" +
                              path.string() + "' -af drmeter -f null - 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
  }
  std::filesystem::remove(path);
  const auto at = output.find("Overall DR: ");
  ASSERT_NE(at, std::string::npos) << output;
  const double theirs = std::stod(output.substr(at + 12));
  EXPECT_NEAR(*ours, theirs, 0.05);
}
#endif

}  // namespace
}  // namespace sonvella::ripper
