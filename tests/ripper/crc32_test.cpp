/*
 * Checks CRC-32 sums against known values, then checks that three ways of building a sum from two
 * pieces agree with one pass over the whole. Random buffers are cut at a random point; streaming,
 * crc32_combine and Crc32Combiner must each give the direct sum.
 */
#include "apps/ripper/core/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

namespace sonvella::ripper {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Crc32, KnownVectors) {
  EXPECT_EQ(crc32_of(bytes_of("123456789")), 0xCBF43926u);
  EXPECT_EQ(crc32_hex(crc32_of(bytes_of("123456789"))), "CBF43926");
  EXPECT_EQ(crc32_of({}), 0u);
  // One sector of digital silence, written with all eight digits.
  const std::vector<std::uint8_t> silence(2352, 0);
  EXPECT_EQ(crc32_hex(crc32_of(silence)).size(), 8u);
  EXPECT_EQ(crc32_hex(0x1F), "0000001F");
}

TEST(Crc32, StreamingAndCombinationEqualTheDirectSum) {
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::uint8_t> data(std::uniform_int_distribution<std::size_t>(0, 20000)(random));
    for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
    // The cut may fall at 0 or at the very end, so either piece can be empty.
    const std::size_t cut = data.empty() ? 0 : std::uniform_int_distribution<std::size_t>(0, data.size())(random);
    const std::span<const std::uint8_t> all(data), a = all.first(cut), b = all.subspan(cut);

    Crc32 streaming;
    streaming.update(a);
    streaming.update(b);
    EXPECT_EQ(streaming.value(), crc32_of(all));
    // Combining needs the length of the second piece, not the first.
    EXPECT_EQ(crc32_combine(crc32_of(a), crc32_of(b), b.size()), crc32_of(all));
    EXPECT_EQ(Crc32Combiner(b.size()).combine(crc32_of(a), crc32_of(b)), crc32_of(all));
  }
}

}  // namespace
}  // namespace sonvella::ripper
