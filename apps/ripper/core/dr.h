// The dynamic-range meter: per track, the loudest peaks against the average loudness of the loudest
// 3-second blocks, in decibels per channel; per album, the rounded mean of the track values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace sonvella::ripper {

// None for audio shorter than one 3-second block, or when the measure is undefined (silence, or no
// second peak). The value is not rounded and may be negative.
std::optional<double> track_dynamic_range(std::span<const std::uint8_t> audio);

// The mean of the present track values, rounded half away from zero and clamped to 0..2^32−1.
std::optional<std::uint32_t> album_dynamic_range(std::span<const double> track_values);

}  // namespace sonvella::ripper
