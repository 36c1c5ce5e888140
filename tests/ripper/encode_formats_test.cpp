// Every output format built by encode_track from a small sox fixture and checked with outside tools
// (flac, metaflac, ffmpeg, ffprobe, mp3val, mutagen through read_tags.py); then the checks shown to
// catch altered files, and the AAC bit-rate bounds.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "apps/ripper/core/encode.h"
#include "apps/ripper/core/flac.h"

namespace sonvella::ripper {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Drives encode_track end to end: the fixture makes raw PCM, two covers and a tag list once, and
// the tests encode them and judge the bytes. Bytes go to disk through write_file, command lines go
// through run, and what the tools print is compared as text or parsed as JSON. The altered-file
// test instead hands bytes straight to check_encoded and reads the fault it returns. The fixture
// data is static and shared, so a test must copy it before changing it.
struct Output {
  // Stays -1 when the pipe can't be opened or the command doesn't exit normally, so it never
  // equals a tool's success code of 0.
  int status = -1;
  std::string text;
};

Output run(const std::string& command) {
  Output out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  // Appending by count keeps zero bytes in the output; a read of 0 ends the loop.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.text.append(buffer, n);
  int status = pclose(pipe);
  // The command runs in a shell, so for a pipeline this is the exit code of its last program.
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// Single quotes keep spaces and other shell characters in the path literal. The path itself must
// hold no single quote, which would end the quoting early.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A file that can't be opened gives empty Bytes and no error; SetUp relies on that to notice a
// missing fixture.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class EncodeFormats : public testing::Test {
 protected:
  // Runs once, before the first test of the suite. The tools' exit codes aren't looked at here;
  // SetUp judges the result by the sizes of what was read back.
  static void SetUpTestSuite() {
    // The process id keeps test programs running at the same time out of each other's folder.
    folder_ = fs::temp_directory_path() / fmt::format("sonvella-encode-test-{}", getpid());
    fs::create_directories(folder_);
    // 7.3 s: noise on the left, a tone on the right, so a swapped or shifted channel shows.
    run(fmt::format("{} -n -r 44100 -b 16 -c 2 -e signed-integer -L -t raw {} synth 7.3 whitenoise sine 1000 vol 0.5",
                    SONVELLA_SOX, quoted(folder_ / "source.raw")));
    run(fmt::format("{} -v error -f lavfi -i color=c=red:s=16x8 -frames:v 1 -y {}", SONVELLA_FFMPEG,
                    quoted(folder_ / "cover.png")));
    run(fmt::format("{} -v error -f lavfi -i color=c=blue:s=16x8 -frames:v 1 -y {}", SONVELLA_FFMPEG,
                    quoted(folder_ / "cover.jpg")));
    pcm_ = read_file(folder_ / "source.raw");
    png_ = read_file(folder_ / "cover.png");
    jpeg_ = read_file(folder_ / "cover.jpg");

    AlbumMeta album;
    album.title = "Kvöldsól – Ljóð";
    album.artist = "Ásta Þórsdóttir";
    album.artistIds = {"a0000000-0000-4000-8000-000000000001"};
    album.releaseId = "b0000000-0000-4000-8000-000000000002";
    album.discId = "xyzDiscId-";
    album.date = "1997-05-12";
    album.status = "Official";
    album.discNumber = 1;
    album.discTotal = 2;
    // The tracks stay blank because only their count matters here: with track number 3 it gives
    // the "3/12" expected below.
    album.tracks.resize(12);
    TrackMeta track;
    track.number = 3;
    track.title = "Þrír söngvar ★";
    track.artist = "Ásta & Jón";
    // Two ids, so that the checks can tell a list of separate values from one joined string.
    track.artistIds = {"c0000000-0000-4000-8000-000000000003", "d0000000-0000-4000-8000-000000000004"};
    track.recordingId = "e0000000-0000-4000-8000-000000000005";
    track.isrc = "ISABC9700003";
    tags_ = rip_track_tags(album, track);
  }
  static void TearDownTestSuite() {
    std::error_code error;
    // The error_code overload reports a failed removal without throwing out of the teardown.
    fs::remove_all(folder_, error);
  }

  void SetUp() override {
    // 7.3 s at 44100 frames a second is 321930 frames, and at 4 bytes a frame (two 16-bit
    // channels) 1287720 bytes. Any other size means sox is absent or behaved differently, and the
    // numbers fixed in the tests would not hold. Skipping in SetUp keeps the test body from
    // running.
    if (pcm_.size() != 1287720 || png_.empty() || jpeg_.empty()) GTEST_SKIP() << "sox or ffmpeg made no fixture";
  }

  // Width and height must match the 16x8 images made in SetUpTestSuite.
  static Cover png_cover() { return Cover{"image/png", png_, 16, 8}; }
  static Cover jpeg_cover() { return Cover{"image/jpeg", jpeg_, 16, 8}; }

  static json tags_of(const fs::path& file) {
    auto out = run(fmt::format("{} {} {}", SONVELLA_PYTHON, SONVELLA_READ_TAGS, quoted(file)));
    // Output that isn't JSON, such as nothing at all from a failed script, throws here and so
    // fails the test.
    return json::parse(out.text);
  }
  static json probe(const fs::path& file) {
    auto out = run(fmt::format("{} -v error -show_entries stream=codec_name,profile,sample_rate,channels,bit_rate:"
                               "format=duration,bit_rate -of json {}",
                               SONVELLA_FFPROBE, quoted(file)));
    return json::parse(out.text);
  }
  // cmp comes last in the pipeline, so status 0 means that the decoded bytes equal source.raw in
  // both content and length. The decode command must write headerless 16-bit little-endian stereo
  // to its standard output.
  static bool decodes_to_source(const std::string& decode_command) {
    return run(decode_command + " | cmp -s - " + quoted(folder_ / "source.raw")).status == 0;
  }

  static inline fs::path folder_;
  static inline Bytes pcm_;
  static inline Bytes png_;
  static inline Bytes jpeg_;
  static inline TagList tags_;
};

// Shared by WAV, AIFF and MP3, which are all expected to carry the same ID3v2.4 frames.
void expect_id3_tags(const json& tags, bool with_cover) {
  const auto& frames = tags["frames"];
  EXPECT_EQ(tags["version"], json::array({2, 4, 0}));
  EXPECT_EQ(frames["TIT2"], json::array({"Þrír söngvar ★"}));
  EXPECT_EQ(frames["TPE1"], json::array({"Ásta & Jón"}));
  EXPECT_EQ(frames["TRCK"], json::array({"3/12"}));
  EXPECT_EQ(frames["TPOS"], json::array({"1/2"}));
  EXPECT_EQ(frames["TXXX:MusicBrainz Artist Id"],
            json::array({"c0000000-0000-4000-8000-000000000003", "d0000000-0000-4000-8000-000000000004"}));
  EXPECT_EQ(tags["UFID"]["http://musicbrainz.org"], "e0000000-0000-4000-8000-000000000005");
  // The recording id belongs in the UFID frame checked above, and must not appear a second time as
  // a TXXX frame.
  EXPECT_FALSE(frames.contains("TXXX:MusicBrainz Track Id"));
  if (with_cover) {
    // Asserted, not just expected, because the next line indexes the first picture. A failure
    // leaves only this helper; the calling test goes on.
    ASSERT_EQ(tags["APIC"].size(), 1u);
    EXPECT_EQ(tags["APIC"][0]["type"], 3);
  }
}

TEST_F(EncodeFormats, EachFormatPassesOutsideTools) {
  enum class CoverKind { none, png, jpeg };
  struct Row {
    Format format;
    // Matters for the mp3 rows only; the others pass cbr320 to fill the argument.
    Mp3Quality mp3;
    CoverKind cover;
    const char* name;
  };
  // FLAC is built with and without a cover because the picture changes its list of metadata
  // blocks. ALAC gets the JPEG and AAC the PNG, so both image types are seen in MP4 tags.
  const std::vector<Row> rows = {
      {Format::flac, Mp3Quality::cbr320, CoverKind::png, "flac"},
      {Format::flac, Mp3Quality::cbr320, CoverKind::none, "flac-bare"},
      {Format::alac, Mp3Quality::cbr320, CoverKind::jpeg, "alac"},
      {Format::wav, Mp3Quality::cbr320, CoverKind::png, "wav"},
      {Format::aiff, Mp3Quality::cbr320, CoverKind::png, "aiff"},
      {Format::mp3, Mp3Quality::cbr320, CoverKind::png, "mp3-320"},
      {Format::mp3, Mp3Quality::v0, CoverKind::png, "mp3-v0"},
      {Format::mp3, Mp3Quality::cbr256, CoverKind::png, "mp3-256"},
      {Format::mp3, Mp3Quality::cbr192, CoverKind::png, "mp3-192"},
      {Format::aac, Mp3Quality::cbr320, CoverKind::png, "aac"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<Cover> cover;
    if (row.cover == CoverKind::png) cover = png_cover();
    if (row.cover == CoverKind::jpeg) cover = jpeg_cover();
    // 192 is the AAC rate in kbps and has no bearing on MP3: the mp3-320 row passes it too and
    // still expects 320000.
    auto encoded = encode_track(row.format, 192, row.mp3, pcm_, tags_, cover);
    // A failure here ends the whole test, so later rows aren't tried. The message is built only on
    // failure, so error() isn't called on a result that holds a file.
    ASSERT_TRUE(encoded) << encoded.error().message();
    const fs::path file = folder_ / fmt::format("{}.{}", row.name, format_extension(row.format));
    write_file(file, *encoded);
    // The stream checks below need the audio to be the first stream, ahead of any cover picture
    // that ffprobe lists as a stream of its own.
    const auto stream = probe(file)["streams"][0];

    switch (row.format) {
      case Format::flac: {
        EXPECT_EQ(run(fmt::format("{} -t -s {}", SONVELLA_FLAC, quoted(file))).status, 0);
        auto list = run(fmt::format("{} --list {}", SONVELLA_METAFLAC, quoted(file))).text;
        std::vector<std::string> types;  // the "type:" line right after each block's heading
        // Stepping one character past each match makes the next search find the next heading
        // instead of the same one.
        for (std::size_t at = 0; (at = list.find("METADATA block #", at)) != std::string::npos; ++at) {
          // 9 is the length of the text searched for, line break included, so type points at the
          // number. For "4 (VORBIS_COMMENT)" the next line cuts at the space and keeps "4".
          auto type = list.find("\n  type: ", at) + 9;
          types.push_back(list.substr(type, list.find(' ', type) - type));
        }
        // Block types in file order: STREAMINFO, VORBIS_COMMENT, PICTURE, PADDING. Without a cover
        // the 6 drops out.
        std::vector<std::string> expected = {"0", "4", "6", "1"};
        if (!cover) expected = {"0", "4", "1"};
        EXPECT_EQ(types, expected);
        // Equal minimum and maximum mean a fixed block size. The last block is shorter (321930 =
        // 78 * 4096 + 2442), but STREAMINFO's minimum leaves the last block out.
        EXPECT_NE(list.find("minimum blocksize: 4096 samples"), std::string::npos);
        EXPECT_NE(list.find("maximum blocksize: 4096 samples"), std::string::npos);
        EXPECT_NE(list.find("vendor string: Sonvella CD Ripper 0.3.0"), std::string::npos);
        std::string comments;
        auto entries = flac_comment_entries(tags_);
        // Joining all entries into one text lets a single search check their values, their
        // numbering and their order, with nothing in between.
        for (std::size_t i = 0; i < entries.size(); ++i) comments += fmt::format("    comment[{}]: {}\n", i, entries[i]);
        EXPECT_NE(list.find(comments), std::string::npos) << list;
        auto padding = list.rfind("type: 1 (PADDING)");
        ASSERT_NE(padding, std::string::npos);
        // Searching from the last padding heading onwards ties the flag and the length to that
        // block.
        EXPECT_NE(list.find("is last: true\n  length: 8192", padding), std::string::npos);
        if (cover) {
          EXPECT_NE(list.find("  type: 3 (Cover (front))\n  MIME type: image/png"), std::string::npos);
          EXPECT_NE(list.find(fmt::format("  data length: {}", png_.size())), std::string::npos);
        }
        // Raw, signed, little-endian output matches the layout of source.raw; a WAV header or
        // another byte order would make every comparison fail.
        EXPECT_TRUE(decodes_to_source(fmt::format("{} -d -s --force-raw-format --endian=little --sign=signed -o - {}",
                                                  SONVELLA_FLAC, quoted(file))));
        break;
      }
      case Format::alac:
      case Format::wav:
      case Format::aiff: {
        // ffmpeg turns each format back into little-endian samples, so big-endian AIFF is compared
        // with the same source file.
        EXPECT_TRUE(decodes_to_source(fmt::format("{} -v error -i {} -f s16le -", SONVELLA_FFMPEG, quoted(file))));
        const char* codec = row.format == Format::alac ? "alac" : row.format == Format::wav ? "pcm_s16le" : "pcm_s16be";
        EXPECT_EQ(stream["codec_name"], codec);
        EXPECT_EQ(stream["sample_rate"], "44100");
        EXPECT_EQ(stream["channels"], 2);
        auto tags = tags_of(file);
        if (row.format == Format::alac) {
          const auto& items = tags["items"];
          EXPECT_EQ(items["\u00A9nam"], json::array({"Þrír söngvar ★"}));
          EXPECT_EQ(items["trkn"], json::parse("[[3, 12]]"));
          EXPECT_EQ(items["disk"], json::parse("[[1, 2]]"));
          EXPECT_EQ(items["----:com.apple.iTunes:MusicBrainz Artist Id"],
                    json::array({"c0000000-0000-4000-8000-000000000003", "d0000000-0000-4000-8000-000000000004"}));
          EXPECT_EQ(items["----:com.apple.iTunes:MusicBrainz Track Id"],
                    json::array({"e0000000-0000-4000-8000-000000000005"}));
          // Doubled braces are fmt's escape for single ones. Format 13 marks a JPEG cover in MP4
          // tags; the AAC case expects 14, for PNG.
          EXPECT_EQ(items["covr"], json::parse(fmt::format(R"([{{"format": 13, "size": {}}}])", jpeg_.size())));
        } else {
          expect_id3_tags(tags, true);
          // WAV carries its tags twice, as ID3 and as a RIFF INFO list. INFO holds the bare track
          // number, "3", where ID3 has "3/12".
          if (row.format == Format::wav) {
            EXPECT_EQ(tags["info"]["INAM"], "Þrír söngvar ★");
            EXPECT_EQ(tags["info"]["IPRT"], "3");
            EXPECT_EQ(tags["info"]["ICRD"], "1997-05-12");
          }
        }
        break;
      }
      case Format::mp3: {
        EXPECT_EQ(Bytes(encoded->begin(), encoded->begin() + 5), (Bytes{'I', 'D', '3', 4, 0}));
        auto checked = run(fmt::format("{} {}", SONVELLA_MP3VAL, quoted(file))).text;
        EXPECT_EQ(checked.find("WARNING"), std::string::npos) << checked;
        EXPECT_EQ(checked.find("PROBLEM"), std::string::npos) << checked;
        // The first audio frame after the tag is the LAME tag frame: "Xing" for VBR, "Info" for CBR.
        std::size_t tag_size = 10 + ((std::size_t{(*encoded)[6]} << 21) | (std::size_t{(*encoded)[7]} << 14) |
                                     (std::size_t{(*encoded)[8]} << 7) | (*encoded)[9]);
        // The ID3 size is four bytes of 7 bits each, and leaves out the 10-byte header: bytes 0,
        // 0, 2, 1 give 2 * 128 + 1 = 257, so audio would start at 267. The marker follows the
        // frame header and side information, about 36 bytes in for stereo, so 64 bytes are enough
        // to find it.
        std::string first_frame(encoded->begin() + static_cast<long>(tag_size),
                                encoded->begin() + static_cast<long>(tag_size) + 64);
        EXPECT_NE(first_frame.find(row.mp3 == Mp3Quality::v0 ? "Xing" : "Info"), std::string::npos);
        // V0 varies its bit rate, so there is no fixed figure to compare.
        if (row.mp3 != Mp3Quality::v0) {
          const char* rate = row.mp3 == Mp3Quality::cbr320 ? "320000" : row.mp3 == Mp3Quality::cbr256 ? "256000" : "192000";
          EXPECT_EQ(stream["bit_rate"], rate);
        }
        // ffmpeg honours the LAME tag's delay and padding: the decoded length is the track's, within a frame.
        auto decoded = run(fmt::format("{} -v error -i {} -f s16le - | wc -c", SONVELLA_FFMPEG, quoted(file)));
        // Bytes divided by 4 are stereo frames: 321930 expected, give or take the 1152 that one
        // MP3 frame holds.
        EXPECT_NEAR(std::stod(decoded.text) / 4, pcm_.size() / 4.0, 1152);
        expect_id3_tags(tags_of(file), true);
        break;
      }
      case Format::aac: {
        EXPECT_EQ(stream["codec_name"], "aac");
        EXPECT_EQ(stream["profile"], "LC");
        EXPECT_EQ(stream["sample_rate"], "44100");
        EXPECT_EQ(stream["channels"], 2);
        // Allows 15% either way, 163200 to 220800 bits a second, since the encoder's average isn't
        // exact.
        EXPECT_NEAR(std::stod(stream["bit_rate"].get<std::string>()), 192000, 192000 * 0.15);
        const auto items = tags_of(file)["items"];
        EXPECT_EQ(items["trkn"], json::parse("[[3, 12]]"));
        EXPECT_EQ(items["covr"], json::parse(fmt::format(R"([{{"format": 14, "size": {}}}])", png_.size())));
        ASSERT_TRUE(items.contains("----:com.apple.iTunes:iTunSMPB"));
        std::string smpb = items["----:com.apple.iTunes:iTunSMPB"][0];
        // The second field is the encoder delay, hex 400 or 1024 frames. The eight digits of end
        // padding, at 19 to 26, aren't compared; the true length follows from 27.
        EXPECT_EQ(smpb.substr(0, 19), " 00000000 00000400 ");
        EXPECT_EQ(smpb.substr(27, 17), " 000000000004E98A");  // 321930 frames
        break;
      }
    }
  }
}

TEST_F(EncodeFormats, ChecksCatchAlteredFiles) {
  auto flac = encode_track(Format::flac, 192, Mp3Quality::cbr320, pcm_, tags_, std::nullopt);
  ASSERT_TRUE(flac);
  // 4 bytes of "fLaC" and a 4-byte block header come first. Within the body the sample rate starts
  // at byte 10 and the MD5 at byte 18.
  const std::size_t info = 8;  // STREAMINFO body
  // Takes the file by value, so each change is made to a fresh copy and the encoded original
  // serves all cases.
  auto altered = [](Bytes file, auto change) {
    change(file);
    return file;
  };
  struct Case {
    const char* name;
    Format format;
    Bytes file;
    std::string message;
  };
  auto wav = encode_track(Format::wav, 192, Mp3Quality::cbr320, pcm_, tags_, std::nullopt);
  auto mp3 = encode_track(Format::mp3, 192, Mp3Quality::cbr320, pcm_, tags_, std::nullopt);
  ASSERT_TRUE(wav);
  ASSERT_TRUE(mp3) << mp3.error().message();
  // The rate case rewrites the top 16 of the rate's 20 bits; the low four stay 4, so 44100 (hex
  // 0AC44) becomes 48004 (hex 0BB84). In the WAV, samples start at byte 44, so byte 46 is the
  // first one of the right channel.
  const std::vector<Case> cases = {
      {"md5", Format::flac, altered(*flac, [&](Bytes& f) { f[info + 18] ^= 1; }),
       "the FLAC file doesn't decode to the audio that was read (MD5 differs)"},
      {"rate", Format::flac, altered(*flac, [&](Bytes& f) { f[info + 10] = 0x0B; f[info + 11] = 0xB8; }),
       "the FLAC file doesn't decode to the audio that was read (not CD audio)"},
      {"right channel of frame 0", Format::wav, altered(*wav, [](Bytes& f) { f[46] ^= 1; }),
       "the WAV file doesn't decode to the audio that was read (sample 0 differs)"},
      {"mp3 cut to half", Format::mp3, altered(*mp3, [](Bytes& f) { f.resize(f.size() / 2); }),
       "the MP3 file doesn't decode to the audio that was read (150606 samples decoded, not about 321930)"},
  };
  for (const auto& c : cases) {
    auto fault = check_encoded(c.format, c.file, pcm_);
    ASSERT_TRUE(fault) << c.name;
    // How many samples survive depends on the encoded bytes and the decoder, so only the fixed end
    // of this message is compared.
    if (std::string(c.name) == "mp3 cut to half") {
      EXPECT_TRUE(fault->message().ends_with("samples decoded, not about 321930)")) << fault->message();
    } else {
      EXPECT_EQ(fault->message(), c.message) << c.name;
    }
  }

  // A FLAC file cut short: libFLAC reports lost sync for some cuts and simply ends for others (the
  // torn last frame is dropped); either way the file is refused.
  auto cut = check_encoded(Format::flac, altered(*flac, [](Bytes& f) { f.resize(f.size() / 2); }), pcm_);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->message().starts_with("the FLAC file doesn't decode to the audio that was read (")) << cut->message();
  EXPECT_TRUE(cut->detail.starts_with("Ill-formed FLAC stream: ") || cut->detail == "shorter than the audio")
      << cut->detail;

  // A WAV one value short of the input is refused before any value is compared.
  Bytes longer = pcm_;
  // Two bytes are one 16-bit value, half a stereo frame: the WAV holds 643860 values against
  // 643861 in the input.
  longer.insert(longer.end(), {0, 0});
  auto short_wav = check_encoded(Format::wav, *wav, longer);
  ASSERT_TRUE(short_wav);
  EXPECT_EQ(short_wav->detail, fmt::format("{} samples, not {}", pcm_.size() / 2, pcm_.size() / 2 + 1));

  // The lossy check allows 10,624 frames either way and not one more.
  auto decoded = decode_for_check(*mp3, "mp3");
  ASSERT_TRUE(decoded);
  // decoded holds single values of both channels, so half its size is the frame count. Measuring
  // from the real decoded length, not from pcm_, puts the offsets exactly on the limit.
  const auto d = static_cast<std::int64_t>(decoded->size() / 2);
  for (std::int64_t offset : {-10624, 10624, -10625, 10625}) {
    if (d + offset < 0) continue;
    // Silence will do as input, because the lossy check is expected to judge length alone; 4 bytes
    // make a frame.
    Bytes input(static_cast<std::size_t>(d + offset) * 4, 0);
    auto fault = check_encoded(Format::mp3, *mp3, input);
    EXPECT_EQ(fault.has_value(), std::abs(offset) > 10624) << offset;
    if (fault) EXPECT_EQ(fault->detail, fmt::format("{} samples decoded, not about {}", d, d + offset));
  }
}

TEST_F(EncodeFormats, AacBitRateBounds) {
  // One second of audio, 44100 frames of 4 bytes, keeps these encodes short. The span only points
  // into pcm_.
  const std::span<const std::uint8_t> second(pcm_.data(), 176400);
  // 4294968 kbps times 1000 is 704 more than 32 bits can hold, so a product wrapped to 704 bits a
  // second would look small. The limit has to hold for the kbps value itself.
  for (std::uint32_t kbps : {0u, 530u, 4294968u}) {
    auto refused = encode_track(Format::aac, kbps, Mp3Quality::cbr320, second, {}, std::nullopt);
    ASSERT_FALSE(refused) << kbps;
    EXPECT_EQ(refused.error().message(), "The AAC bit rate must be between 1 and 529 kbps");
  }
  for (std::uint32_t kbps : {1u, 529u}) {
    auto encoded = encode_track(Format::aac, kbps, Mp3Quality::cbr320, second, {}, std::nullopt);
    EXPECT_TRUE(encoded) << kbps << ": " << encoded.error().message();
  }
}

TEST_F(EncodeFormats, HugeCoverLeftOutOfFlacKeptInMp3) {
  // 17 MiB is 17825792 bytes, above the 16777215 that a FLAC block's 24-bit length can state, yet
  // well within the 28-bit size of an ID3 tag.
  Bytes huge(17 * 1024 * 1024, 0);
  // The real PNG at the front keeps the image header valid; the zeros after it only add size.
  std::copy(png_.begin(), png_.end(), huge.begin());
  Cover cover{"image/png", huge, 16, 8};
  const std::span<const std::uint8_t> second(pcm_.data(), 176400);
  auto flac = encode_track(Format::flac, 192, Mp3Quality::cbr320, second, tags_, cover);
  ASSERT_TRUE(flac) << flac.error().message();
  write_file(folder_ / "huge.flac", *flac);
  EXPECT_EQ(run(fmt::format("{} -t -s {}", SONVELLA_FLAC, quoted(folder_ / "huge.flac"))).status, 0);
  // Empty output means the file has no PICTURE block: the encode succeeds and drops the cover
  // instead of failing.
  EXPECT_EQ(run(fmt::format("{} --list --block-type=PICTURE {}", SONVELLA_METAFLAC, quoted(folder_ / "huge.flac"))).text,
            "");
  auto mp3 = encode_track(Format::mp3, 192, Mp3Quality::cbr192, second, tags_, cover);
  ASSERT_TRUE(mp3) << mp3.error().message();
  write_file(folder_ / "huge.mp3", *mp3);
  auto tags = tags_of(folder_ / "huge.mp3");
  ASSERT_EQ(tags["APIC"].size(), 1u);
  // The full size shows that the cover went into the MP3 whole, not cut down.
  EXPECT_EQ(tags["APIC"][0]["size"], huge.size());
}

}  // namespace
}  // namespace sonvella::ripper
