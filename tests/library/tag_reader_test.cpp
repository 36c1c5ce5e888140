// The tag reader over real files of every format it knows, made at test time.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "apps/desktop/library/tags/tag_reader.h"
#include "tests/library/test_support.h"

namespace sonvella {
namespace {

using test::fixture;

TrackTags read_ok(const std::string& name) {
  auto tags = read_tags(fixture(name));
  EXPECT_TRUE(tags) << name << ": " << (tags ? "" : tags.error());
  return tags ? *tags : TrackTags{};
}

TEST(TagReader, FormatsPropertiesAndLosslessness) {
  struct Case {
    const char* file;
    bool sonvella;
    std::optional<std::uint8_t> bit_depth;
    std::optional<std::uint32_t> sample_rate;
    bool has_art;
  };
  const Case cases[] = {
      {"flac_tagged.flac", true, 16, 22050, false},
      {"mp3_v23.mp3", false, std::nullopt, 22050, true},
      {"m4a_aac.m4a", false, std::nullopt, 44100, true},
      {"m4a_alac.m4a", true, 16, 44100, true},
      {"vorbis.ogg", false, std::nullopt, 22050, false},
      {"opus.opus", false, std::nullopt, 48000, false},
      {"wav_info.wav", true, 16, 22050, false},
      {"wav_id3.wav", true, 16, 22050, false},
      {"aiff_plain.aiff", true, 16, 22050, false},
      {"wav_holding_mp3.wav", true, std::nullopt, 22050, false},  // the container decides
      {"song.FLAC", true, std::nullopt, 22050, false},            // MP3 content, lossless by its name
      {"flac_with_id3.flac", true, 16, 22050, true},              // the picture is in the ID3v2 tag
  };
  for (const auto& c : cases) {
    const auto tags = read_ok(c.file);
    EXPECT_EQ(tags.sonvella, c.sonvella) << c.file;
    EXPECT_EQ(tags.bit_depth, c.bit_depth) << c.file;
    EXPECT_EQ(tags.sample_rate, c.sample_rate) << c.file;
    EXPECT_EQ(tags.has_art, c.has_art) << c.file;
    EXPECT_NEAR(tags.duration, 0.3, 0.1) << c.file;
    EXPECT_TRUE(tags.bit_rate.has_value()) << c.file;
  }
}

// Files many times larger than what the reader takes in at once: tags and properties come from
// their start (a picture larger than that too), their end (an APE tag, the last Ogg page, the last
// MP3 frame when there is no Xing header) and an M4A index placed after the audio.
TEST(TagReader, LongFilesReadFromTheirStartAndEnd) {
  struct Case {
    const char* file;
    const char* title;
    bool has_art;
  };
  const Case cases[] = {
      {"long.mp3", "Long Mp3", true},   {"long_ape.mp3", "Long Ape", false}, {"long.flac", "Long Flac", true},
      {"long.m4a", "Long M4a", false}, {"long.ogg", "Long Ogg", false},
  };
  for (const auto& c : cases) {
    ASSERT_GT(std::filesystem::file_size(fixture(c.file)), 100'000u) << c.file;
    const auto tags = read_ok(c.file);
    EXPECT_EQ(tags.title, c.title) << c.file;
    EXPECT_EQ(tags.has_art, c.has_art) << c.file;
    EXPECT_NEAR(tags.duration, 20.0, 0.2) << c.file;
    EXPECT_EQ(tags.sample_rate, 22050u) << c.file;
    EXPECT_TRUE(tags.bit_rate.has_value()) << c.file;
  }
}

TEST(TagReader, ChoosesOneTagAndMapsItsKeys) {
  struct Case {
    const char* file;
    std::optional<std::string> title, artist, album_artist, album, genre;
    std::optional<std::int64_t> year, track, disc;
  };
  const auto none = std::nullopt;
  const Case cases[] = {
      // Vorbis: the first ARTIST only; YEAR '99' gives none and DATE is not tried.
      {"flac_tagged.flac", "Vorbis Title", "First Artist", "The Band", "Vorbis Album", "Jazz", none, 3, 2},
      // No YEAR: DATE gives the year; a track number beyond 32 bits is read by the second rule.
      {"flac_date.flac", none, "  ", "X", none, none, 1999, 4294967296, none},
      // Only the Vorbis comments count, though only the ID3v2 tag has an artist.
      {"flac_with_id3.flac", "Only Vorbis", none, none, none, none, none, none, none},
      {"mp3_id3v1.mp3", "V1 Title", "V1 Artist", none, "V1 Album", none, 1977, 5, none},
      {"mp3_v23.mp3", "V23 Title", "V23 Artist", none, "V23 Album", "Rock", 2001, 7, 1},  // "(17)"
      {"mp3_v24.mp3", "V24 Title", none, "V24 Album Artist", none, none, 2004, 7, -1},
      {"mp3_ape.mp3", "Ape Title", none, "Ape Album Artist", none, none, 2001, 11, none},
      {"m4a_aac.m4a", "Mp4 Title", "Mp4 Artist", "Mp4 Album Artist", "Mp4 Album", none, 2010, 4, 2},
      {"vorbis.ogg", "Ogg Title", "Ogg Artist", none, none, none, none, none, none},
      {"opus.opus", "Opus Title", none, none, none, none, none, none, none},  // TRACKNUMBER 'A1'
      {"wav_info.wav", "Info Title", "Info Artist", none, "Info Album", "Blues", 2003, 9, none},
      {"wav_id3.wav", "Wav Id3 Title", "Wav Id3 Artist", none, none, none, none, none, none},
      {"aiff_plain.aiff", "Aiff Title", none, none, none, none, none, 2, none},
  };
  for (const auto& c : cases) {
    const auto tags = read_ok(c.file);
    EXPECT_EQ(tags.title, c.title) << c.file;
    EXPECT_EQ(tags.artist, c.artist) << c.file;
    EXPECT_EQ(tags.album_artist, c.album_artist) << c.file;
    EXPECT_EQ(tags.album, c.album) << c.file;
    EXPECT_EQ(tags.genre, c.genre) << c.file;
    EXPECT_EQ(tags.year, c.year) << c.file;
    EXPECT_EQ(tags.track_no, c.track) << c.file;
    EXPECT_EQ(tags.disc_no, c.disc) << c.file;
  }
}

TEST(TagReader, ExtraTags) {
  const auto flac = read_ok("flac_tagged.flac").extra;
  EXPECT_EQ(flac.composer, "A; B");
  EXPECT_EQ(flac.compilation, true);
  EXPECT_EQ(flac.originalYear, 1987);
  EXPECT_EQ(flac.releaseType, "album; compilation");
  EXPECT_EQ(flac.label, "Label One; Label Two");
  EXPECT_EQ(flac.comment, "A comment");
  EXPECT_EQ(flac.albumSort, "Album, Vorbis");
  EXPECT_EQ(read_ok("flac_tagged.flac").release_mbid, "0b5c0d3e-1111-2222-3333-444455556666");

  const auto dated = read_ok("flac_date.flac").extra;
  EXPECT_EQ(dated.compilation, std::nullopt);   // '0'
  EXPECT_EQ(dated.originalYear, std::nullopt);  // '0000'
  EXPECT_EQ(dated.comment->size(), 1048576u);   // a very long value is taken whole

  // ID3v2.3: the comment with a description is skipped; label and grouping fall back.
  const auto v23 = read_ok("mp3_v23.mp3");
  EXPECT_EQ(v23.extra.comment, "Plain comment");
  EXPECT_EQ(v23.extra.label, "Publisher");
  EXPECT_EQ(v23.extra.grouping, "Content Group");
  EXPECT_EQ(v23.extra.catalogNumber, "CAT-1");
  EXPECT_EQ(v23.extra.releaseType, "album");
  EXPECT_EQ(v23.extra.compilation, true);
  EXPECT_EQ(v23.release_mbid, "mbid-v23");
  EXPECT_EQ(read_ok("mp3_v24.mp3").extra.composer, "V24 Composer");
  EXPECT_EQ(read_ok("mp3_v24.mp3").extra.originalYear, 1987);

  const auto mp4 = read_ok("m4a_alac.m4a").extra;
  EXPECT_EQ(mp4.compilation, true);
  EXPECT_EQ(mp4.grouping, "Mp4 Grouping");
  EXPECT_EQ(mp4.label, "Mp4 Label");
  EXPECT_EQ(mp4.releaseType, "ep");

  EXPECT_EQ(read_ok("vorbis.ogg").extra.compilation, true);  // 'True'
  EXPECT_EQ(read_ok("vorbis.ogg").extra.originalYear, 2001);
  EXPECT_EQ(read_ok("opus.opus").extra.compilation, true);  // '2'
  EXPECT_EQ(read_ok("wav_info.wav").extra.comment, "Info comment");
}

TEST(TagReader, FilesThatArentAudioFailWithTheReadersSentence) {
  for (const char* name : {"text.mp3", "flac_truncated_header.flac", "no-such-file.flac"}) {
    const auto tags = read_tags(fixture(name));
    ASSERT_FALSE(tags) << name;
    EXPECT_FALSE(tags.error().empty()) << name;
  }
  // A FLAC cut inside its audio still has its header: it reads, with what its header says.
  EXPECT_TRUE(read_tags(fixture("flac_truncated_audio.flac")));
}

// Whether reading the file ended within `limit`, and how. A read that goes on is left to itself.
std::optional<std::expected<TrackTags, std::string>> read_within(const std::filesystem::path& file,
                                                                 std::chrono::seconds limit) {
  auto promise = std::make_shared<std::promise<std::expected<TrackTags, std::string>>>();
  auto answer = promise->get_future();
  std::thread([promise, file] { promise->set_value(read_tags(file)); }).detach();
  if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

// The search for where the audio starts stops after a few MiB: a file with nothing there is given
// up at once whatever its size (a sparse file of 100 GiB), while junk before the audio within that
// stretch still reads.
TEST(TagReader, TheSearchForTheAudioIsBounded) {
  test::TempDir dir;
  for (const char* name : {"huge.flac", "huge.mp3"}) {
    const auto file = dir / name;
    std::ofstream(file).close();
    std::filesystem::resize_file(file, std::uintmax_t{100} << 30);
    const auto read = read_within(file, std::chrono::seconds(20));
    ASSERT_TRUE(read) << name << " was still being read";
    EXPECT_FALSE(*read) << name;
  }
  // An MP3 whose first frame lies 1 MiB past its ID3v2 tag.
  std::ifstream in(fixture("mp3_v23.mp3"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.substr(0, 3), "ID3");
  const auto byte = [&](int i) { return static_cast<std::size_t>(static_cast<unsigned char>(bytes[i]) & 0x7F); };
  const std::size_t tag_end = 10 + (byte(6) << 21 | byte(7) << 14 | byte(8) << 7 | byte(9));
  bytes.insert(tag_end, std::string(1 << 20, '\0'));
  std::ofstream(dir / "late.mp3", std::ios::binary) << bytes;
  const auto late = read_tags(dir / "late.mp3");
  ASSERT_TRUE(late) << late.error();
  EXPECT_NEAR(late->duration, 0.3, 0.1);
}

TEST(TagNumbers, NumberAndYearRules) {
  EXPECT_EQ(parse_tag_number("03/12"), 3);
  EXPECT_EQ(parse_tag_number("+7"), 7);
  EXPECT_EQ(parse_tag_number("-1"), -1);
  EXPECT_EQ(parse_tag_number("A1"), std::nullopt);
  EXPECT_EQ(parse_tag_number("4294967296"), 4294967296);
  EXPECT_EQ(parse_tag_number(" 5 / 9"), 5);
  EXPECT_EQ(parse_tag_number("99999999999999999999"), std::nullopt);
  EXPECT_EQ(parse_tag_year("1999"), 1999);
  EXPECT_EQ(parse_tag_year("99"), std::nullopt);
  EXPECT_EQ(parse_tag_year(" 2001"), 2001);
  EXPECT_EQ(parse_tag_year("\u30002002-01"), 2002);
  EXPECT_EQ(parse_tag_year("20x4"), std::nullopt);
}

}  // namespace
}  // namespace sonvella
