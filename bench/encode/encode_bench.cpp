// encode_track (encode + the check that decodes the file again) per format, beside the outside
// encoders plus a decode on the same 5 minutes of audio: FLAC vs flac -5 and flac -t (and flac with
// our settings), ALAC and AAC vs ffmpeg, MP3 vs lame. Target: each ratio at most 1.2.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "apps/ripper/core/encode.h"

using namespace sonvella::ripper;
namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each figure is the best of `rounds` runs: on a shared machine the best run is the least disturbed.
int rounds = 2;

// Wall-clock time of a whole shell line, so starting the shell and the programs counts towards the
// reference, as do their file reads and writes.
double time_command(const std::string& command) {
  double best = 1e9;
  for (int round = 0; round < rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    // A failure is reported but its time still enters the minimum, so a row printed after this
    // message says nothing about the encoder.
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "bench: failed: %s\n", command.c_str());
    best = std::min(best, seconds_since(start));
  }
  return best;
}

// Returns the best time and leaves the last round's file size in `size`, or 0 if that round
// failed. The caller passes the same variable for each format, so it has to print the row before
// the next call.
double time_encode(Format format, Mp3Quality quality, std::uint32_t kbps, const Bytes& pcm, const TagList& tags,
                   std::size_t* size) {
  double best = 1e9;
  for (int round = 0; round < rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    auto file = encode_track(format, kbps, quality, pcm, tags, std::nullopt);
    // Taken before the error is looked at, so printing a message never counts as encoding time.
    best = std::min(best, seconds_since(start));
    if (!file) std::fprintf(stderr, "bench: %s\n", file.error().message().c_str());
    *size = file ? file->size() : 0;
  }
  return best;
}

// The ratio is ours over the reference: 2.4 s beside 2.0 s prints 1.20, and below 1 encode_track
// was faster. Sizes are in units of 1,000,000 bytes.
void row(const char* name, double ours, std::size_t size, const char* reference_name, double reference) {
  std::printf("%-12s encode_track %7.2f s  (%6.1f MB)   %-44s %7.2f s   ratio %.2f\n", name, ours, size / 1e6,
              reference_name, reference, ours / reference);
}

}  // namespace

int main(int argc, char** argv) {
  // --rounds N; --only flac,alac,mp3,aac to measure some formats alone
  std::string only = "flac,alac,mp3,aac";
  // Options are read in pairs, so a last option without a value is ignored, and so is an unknown
  // option together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    // atoi gives 0 for text that isn't a number; the lower bound turns that into one round, since
    // with none the best time would stay at 1e9.
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--only") only = argv[i + 1];
  }
  // A plain substring test is enough because no format name is contained in another.
  auto wanted = [&only](const char* name) { return only.find(name) != std::string::npos; };
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each row as soon as it is measured
  // The process id keeps two benchmarks running at once from overwriting each other's files.
  const fs::path folder = fs::temp_directory_path() / fmt::format("sonvella-bench-encode-{}", getpid());
  fs::create_directories(folder);
  const std::string raw = (folder / "source.raw").string();
  const std::string wav = (folder / "source.wav").string();
  const std::string scratch = folder.string();
  // The raw file has no header, so the second sox call must repeat rate, width and channels to
  // read it. Both files hold the same samples: the raw one feeds encode_track, the WAV feeds the
  // outside encoders.
  if (std::system(fmt::format("sox -n -r 44100 -b 16 -c 2 -e signed-integer -L -t raw '{}' "
                              "synth 300 pinknoise sine 220-880 vol 0.6 && sox -r 44100 -b 16 -c 2 -e signed-integer -L "
                              "-t raw '{}' '{}'",
                              raw, raw, wav)
                      .c_str()) != 0) {
    std::fprintf(stderr, "bench: sox could not make the audio\n");
    return 1;
  }
  std::ifstream in(raw, std::ios::binary);
  // Loaded once up front, so encode_track's times include no reading of the source from disk.
  const Bytes pcm{std::istreambuf_iterator<char>(in), {}};
  const TagList tags = {{"TITLE", "Bench"}, {"ARTIST", "Bench"}, {"TRACKNUMBER", "1"}};
  std::printf("5 minutes of CD audio (%zu bytes); each row: encode + check, beside encoder + decode; best of %d\n",
              pcm.size(), rounds);

  std::size_t size = 0;
  if (wanted("flac")) {
    double flac = time_encode(Format::flac, Mp3Quality::cbr320, 192, pcm, tags, &size);
    // `-f` lets later rounds overwrite the first round's output. With `&&` the time covers both
    // encoding and testing, the same two steps encode_track does.
    double flac_ref = time_command(fmt::format("flac -s -f -5 -o '{0}/r.flac' '{1}' && flac -s -t '{0}/r.flac'", scratch, wav));
    double flac_same = time_command(
        fmt::format("flac -s -f -b 4096 -m -l 10 -q 15 -A 'tukey(0.4)' -o '{0}/s.flac' '{1}' && flac -s -t '{0}/s.flac'",
                    scratch, wav));
    row("FLAC", flac, size, "flac -5 + flac -t", flac_ref);
    // Our time is measured once and set beside both references, so the two FLAC rows differ only
    // in their right half.
    row("FLAC", flac, size, "flac -b 4096 -l 10 -A tukey(0.4) + flac -t", flac_same);
  }
  if (wanted("alac")) {
    double alac = time_encode(Format::alac, Mp3Quality::cbr320, 192, pcm, tags, &size);
    // `-f null -` decodes the whole file and throws the samples away, so the decode half writes no
    // output file.
    double alac_ref = time_command(fmt::format(
        "ffmpeg -v error -y -i '{1}' -c:a alac '{0}/r.m4a' && ffmpeg -v error -i '{0}/r.m4a' -f null -", scratch, wav));
    row("ALAC", alac, size, "ffmpeg -c:a alac + decode", alac_ref);
  }
  if (wanted("mp3")) {
    double cbr = time_encode(Format::mp3, Mp3Quality::cbr320, 192, pcm, tags, &size);
    double cbr_ref = time_command(
        fmt::format("lame --silent -q2 -b320 '{1}' '{0}/r.mp3' && ffmpeg -v error -i '{0}/r.mp3' -f null -", scratch, wav));
    row("MP3 320", cbr, size, "lame -q2 -b320 + decode", cbr_ref);
    double v0 = time_encode(Format::mp3, Mp3Quality::v0, 192, pcm, tags, &size);
    double v0_ref = time_command(
        fmt::format("lame --silent -q2 -V0 '{1}' '{0}/v.mp3' && ffmpeg -v error -i '{0}/v.mp3' -f null -", scratch, wav));
    row("MP3 V0", v0, size, "lame -q2 -V0 + decode", v0_ref);
    double v2_ref = time_command(
        fmt::format("lame --silent -V2 '{1}' '{0}/w.mp3' && ffmpeg -v error -i '{0}/w.mp3' -f null -", scratch, wav));
    // No encode_track run belongs to this setting, so it prints a time alone, without a ratio.
    std::printf("%-12s %-46s %7.2f s\n", "MP3 V2", "(lame -V2 + decode, for reference)", v2_ref);
  }
  if (wanted("aac")) {
    double aac = time_encode(Format::aac, Mp3Quality::cbr320, 192, pcm, tags, &size);
    // Writes to the same r.m4a as the ALAC reference; `-y` replaces it without asking.
    double aac_ref = time_command(fmt::format(
        "ffmpeg -v error -y -i '{1}' -c:a aac -b:a 192k '{0}/r.m4a' && ffmpeg -v error -i '{0}/r.m4a' -f null -", scratch,
        wav));
    row("AAC 192", aac, size, "ffmpeg -c:a aac -b:a 192k + decode", aac_ref);
  }

  std::error_code error;
  // The error_code overload doesn't throw on a filesystem error, so a failed cleanup can't spoil a
  // finished measurement.
  fs::remove_all(folder, error);
  return 0;
}
