// Writes the true audio of one track of a disc description (what a perfect rip of it decodes to) to
// standard output as raw 16-bit little-endian stereo PCM, for tests that compare ripped files; with
// --ctdb instead, the CUETools database's CRC of every audio track of a perfect rip, in hexadecimal
// separated by spaces (the "trackcrcs" of an entry that verifies it).
//   disc_image_audio DESCRIPTION.json TRACK
//   disc_image_audio DESCRIPTION.json --ctdb
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "apps/ripper/core/crc32.h"
#include "apps/ripper/core/ctdb_check.h"
#include "apps/ripper/core/disc_id.h"
#include "apps/ripper/core/drive/image.h"
#include "apps/ripper/core/rip.h"

namespace {

constexpr std::int64_t kSectorSamples = 588;

int print_ctdb_crcs(const sonvella::ripper::DiscImage& image) {
  using namespace sonvella::ripper;
  const auto plan = plan_tracks(image.toc, manual_album_meta(image.toc), RipJob{});
  const auto audio = audio_tracks(image.toc);
  const CtdbDisc disc{.audioTracks = audio.size(),
                      .audioLength = (audio_end_lba(image.toc) - audio.front().get().lba) * kSectorSamples};
  for (const auto& track : plan) {
    const auto window = ctdb_window(disc, track);
    const auto crc = crc32_of(std::span(image.audio).subspan(static_cast<std::size_t>((track.start + window.begin) * 4),
                                                             static_cast<std::size_t>((window.end - window.begin) * 4)));
    std::printf("%s%08x", track.index == 1 ? "" : " ", crc);
  }
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sonvella::ripper;
  if (argc != 3) {
    std::fprintf(stderr, "usage: disc_image_audio DESCRIPTION.json TRACK|--ctdb\n");
    return 2;
  }
  auto description = load_disc_description(argv[1]);
  if (!description) {
    std::fprintf(stderr, "%s\n", description.error().c_str());
    return 1;
  }
  if (std::string_view(argv[2]) == "--ctdb") return print_ctdb_crcs(description->image);
  RipJob job;
  job.tracks = {static_cast<std::uint8_t>(std::atoi(argv[2]))};
  const auto plan = plan_tracks(description->image.toc, manual_album_meta(description->image.toc), job);
  if (plan.empty()) {
    std::fprintf(stderr, "No audio track %s\n", argv[2]);
    return 1;
  }
  const auto& audio = description->image.audio;
  const auto from = static_cast<std::size_t>(plan.front().start * 4);
  const auto to = static_cast<std::size_t>(plan.front().end * 4);
  std::fwrite(audio.data() + from, 1, to - from, stdout);
  return 0;
}
