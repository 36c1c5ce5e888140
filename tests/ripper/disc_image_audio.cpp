// Writes the true audio of one track of a disc description (what a perfect rip of it decodes to) to
// standard output as raw 16-bit little-endian stereo PCM, for tests that compare ripped files.
//   disc_image_audio DESCRIPTION.json TRACK
#include <cstdio>
#include <cstdlib>

#include "apps/ripper/core/drive/image.h"
#include "apps/ripper/core/disc_id.h"
#include "apps/ripper/core/rip.h"

int main(int argc, char** argv) {
  using namespace sonvella::ripper;
  if (argc != 3) {
    std::fprintf(stderr, "usage: disc_image_audio DESCRIPTION.json TRACK\n");
    return 2;
  }
  auto description = load_disc_description(argv[1]);
  if (!description) {
    std::fprintf(stderr, "%s\n", description.error().c_str());
    return 1;
  }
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
