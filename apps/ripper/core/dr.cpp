/*
 * Measures dynamic range from 16-bit stereo audio. One pass cuts the track into 3-second blocks
 * and records each block's peak and RMS per channel; each channel's lists are then sorted and
 * reduced to one decibel value, and the two are averaged. A channel without a defined value leaves
 * the whole track without one. The album value is worked out separately, from track values the
 * caller has gathered.
 */
#include "apps/ripper/core/dr.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace sonvella::ripper {
namespace {

constexpr std::size_t kBlockFrames = 132'300;  // 3 seconds
constexpr std::size_t kMinRmsFrames = 44'100;  // blocks shorter than 1 second give no RMS value

double sample_at(const std::uint8_t* frame, int channel) {
  // The cast to 16 bits restores the sign: bytes 00 80 make 0x8000, which becomes −32768 and so
  // −1.0.
  const auto value = static_cast<std::int16_t>(frame[channel * 2] | (frame[channel * 2 + 1] << 8));
  return value / 32768.0;
}

// The 3-second blocks' peaks and RMS values of one channel.
struct ChannelBlocks {
  std::vector<double> peaks;
  std::vector<double> rms_values;
};

std::optional<double> channel_dynamic_range(ChannelBlocks& blocks) {
  auto& peaks = blocks.peaks;
  auto& rms_values = blocks.rms_values;
  std::sort(peaks.begin(), peaks.end(), std::greater<>());
  std::sort(rms_values.begin(), rms_values.end(), std::greater<>());

  // The loudest fifth of the blocks counts, but at least one: 12 values give 2.4, so 2; 2 values
  // give 0.4, raised from 0 to 1.
  const auto loudest = std::max<std::size_t>(
      static_cast<std::size_t>(std::llround(static_cast<double>(rms_values.size()) * 0.2)), 1);
  double sum_of_squares = 0.0;
  for (std::size_t i = 0; i < loudest && i < rms_values.size(); ++i) sum_of_squares += rms_values[i] * rms_values[i];
  const double mean_square = sum_of_squares / static_cast<double>(loudest);
  if (mean_square == 0.0) return std::nullopt;
  // The second peak, so that one click does not decide the measure.
  const double peak = peaks.size() > 1 ? peaks[1] : peaks.front();
  // Reached when just one block has sound: its RMS is above zero but the second peak is 0, which
  // has no logarithm.
  if (peak <= 0.0) return std::nullopt;
  return 20.0 * std::log10(peak / std::sqrt(mean_square));
}

}  // namespace

std::optional<double> track_dynamic_range(std::span<const std::uint8_t> audio) {
  // Guarantees one full block, so each channel has at least one peak and one RMS value when the
  // lists are read.
  if (audio.size() < kBlockFrames * 4) return std::nullopt;
  // Both channels in one pass over the audio, each summed in frame order as alone.
  const std::size_t frames = audio.size() / 4;
  std::array<ChannelBlocks, 2> channels;
  for (std::size_t begin = 0; begin < frames; begin += kBlockFrames) {
    const std::size_t end = std::min(begin + kBlockFrames, frames);
    std::array<double, 2> peak{};
    std::array<double, 2> sum{};
    for (std::size_t f = begin; f < end; ++f) {
      const std::uint8_t* frame = audio.data() + f * 4;
      for (int channel = 0; channel < 2; ++channel) {
        const double x = sample_at(frame, channel);
        peak[channel] = std::max(peak[channel], std::abs(x));
        sum[channel] += x * x;
      }
    }
    for (int channel = 0; channel < 2; ++channel) {
      channels[channel].peaks.push_back(peak[channel]);
      // A short last block always adds its peak, but an RMS value only from one second on. The
      // factor 2 gives a full-scale sine, whose mean square is 0.5, an RMS of 1.0.
      if (end - begin >= kMinRmsFrames)
        channels[channel].rms_values.push_back(std::sqrt(2.0 * sum[channel] / static_cast<double>(end - begin)));
    }
  }
  const auto left = channel_dynamic_range(channels[0]);
  if (!left) return std::nullopt;
  const auto right = channel_dynamic_range(channels[1]);
  if (!right) return std::nullopt;
  return (*left + *right) / 2.0;
}

std::optional<std::uint32_t> album_dynamic_range(std::span<const double> track_values) {
  if (track_values.empty()) return std::nullopt;
  double sum = 0.0;
  for (double value : track_values) sum += value;
  const double mean = std::round(sum / static_cast<double>(track_values.size()));
  // Clamping comes before the cast because converting a negative or too large double to an
  // unsigned integer is undefined.
  return static_cast<std::uint32_t>(std::clamp(mean, 0.0, 4294967295.0));
}

}  // namespace sonvella::ripper
