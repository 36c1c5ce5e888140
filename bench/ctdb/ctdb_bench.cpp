// The read-offset search over twelve 6-minute tracks beside a plain CRC-32 pass over the same bytes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "apps/ripper/core/crc32.h"
#include "apps/ripper/core/ctdb_check.h"

using namespace sonvella::ripper;

namespace {

constexpr int kTracks = 12;
// 6 × 60 × 44100 gives 15,876,000 samples a track; at 4 bytes each, that is about 63.5 MB before
// the margins.
constexpr std::int64_t kTrackSamples = 6 * 60 * 44100;
constexpr int kRounds = 3;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  // One buffer serves every track and is refilled each time, so memory use stays at a single first
  // read.
  std::vector<std::uint8_t> first_read(static_cast<std::size_t>(kTrackSamples + 2 * kFirstReadMargin) * 4);
  // The fixed seed repeats the same bytes on every run, which keeps results comparable.
  std::mt19937_64 random(1);
  const CtdbDisc disc{.audioTracks = kTracks, .audioLength = kTracks * kTrackSamples};

  double search_best = 1e9, crc_best = 1e9;
  std::size_t matched = 0;
  for (int round = 0; round < kRounds; ++round) {
    double search = 0, plain = 0;
    // Reset each round, so the printed count covers the last round's twelve tracks instead of
    // adding up all three.
    matched = 0;
    for (int t = 1; t <= kTracks; ++t) {
      // The sample count is even, so the size divides by 8 and no tail is left unfilled.
      for (std::size_t i = 0; i + 8 <= first_read.size(); i += 8) {
        const std::uint64_t word = random();
        std::copy_n(reinterpret_cast<const std::uint8_t*>(&word), 8, first_read.begin() + static_cast<std::ptrdiff_t>(i));
      }
      const PlannedTrack track{.index = static_cast<std::uint64_t>(t), .start = (t - 1) * kTrackSamples,
                               .end = t * kTrackSamples, .number = static_cast<std::uint8_t>(t)};
      const CtdbWindow window = ctdb_window(disc, track);
      // Three other rips, and this drive's audio at a shift of +6.
      const std::int64_t from = window.begin + 6 + kFirstReadMargin, to = window.end + 6 + kFirstReadMargin;
      // Computed before the clock starts, so making the expected sums doesn't count as search
      // time.
      const std::vector<std::uint32_t> expected{
          static_cast<std::uint32_t>(random()), static_cast<std::uint32_t>(random()),
          static_cast<std::uint32_t>(random()),
          crc32_of(std::span(first_read).subspan(static_cast<std::size_t>(from * 4), static_cast<std::size_t>((to - from) * 4)))};

      auto start = std::chrono::steady_clock::now();
      matched += find_ctdb_matches(first_read, window, expected).size();
      search += seconds_since(start);

      start = std::chrono::steady_clock::now();
      // The volatile store keeps the optimizer from dropping a CRC whose result nobody reads.
      volatile std::uint32_t sum = crc32_of(first_read);
      (void)sum;
      plain += seconds_since(start);
    }
    // Each side keeps its own minimum, so the two best times can come from different rounds.
    search_best = std::min(search_best, search);
    crc_best = std::min(crc_best, plain);
  }

  const double megabytes = static_cast<double>(first_read.size()) * kTracks / 1e6;
  std::printf("ctdb offset search: %d tracks of 6:00, %.0f MB of first reads, best of %d rounds\n", kTracks, megabytes, kRounds);
  std::printf("  offset search, shifts -2939..+2939: %.3f s (%zu matches)\n", search_best, matched);
  std::printf("  plain CRC-32 pass, same bytes:      %.3f s\n", crc_best);
  std::printf("  ratio: %.2f (target: within 2x)\n", search_best / crc_best);
  return 0;
}
