// The fuzz targets linked into the seed runner: each target's file defines the libFuzzer entry
// point, renamed per target in that program (see CMakeLists.txt), and the generated table lists them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace sonvella::fuzz {

struct FuzzTarget {
  const char* name;
  int (*one_input)(const std::uint8_t* data, std::size_t size);
};

std::span<const FuzzTarget> all_fuzz_targets();

}  // namespace sonvella::fuzz
