// The byte layouts the encoders build, checked byte for byte: ID3 tag, M4A boxes and items, WAV and
// AIFF chunks, FLAC blocks, the AAC 'esds' box, the ALAC runs, and the tags of a ripped track.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "apps/ripper/core/aac.h"
#include "apps/ripper/core/encode.h"
#include "apps/ripper/core/flac.h"
#include "apps/ripper/core/m4a.h"
#include "apps/ripper/core/tags.h"
#include "apps/ripper/core/wav_aiff.h"

namespace sonvella::ripper {
namespace {

// The view's length decides what is copied, so text with NULs in it must come as a std::string
// with an explicit size.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Reads two hex digits per byte; spaces may stand between pairs but not inside one. A single digit
// left at the end is dropped.
Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

bool contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Gives the position of the first match, or npos. For an M4A box this is the name field, with the
// box size 4 bytes before it. Needles must be ASCII: where char is signed, one above 0x7F is
// negative and never equals the stored byte.
std::size_t find(const Bytes& haystack, std::string_view needle) {
  auto at = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
  return at == haystack.end() ? std::string::npos : static_cast<std::size_t>(at - haystack.begin());
}

// Big-endian, as in M4A, AIFF and FLAC headers. The caller must make sure that at + 3 is inside
// the data, as nothing is checked here.
std::uint32_t u32_be(const Bytes& data, std::size_t at) {
  return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) | (std::uint32_t{data[at + 2]} << 8) | data[at + 3];
}
std::uint32_t u32_le(const Bytes& data, std::size_t at) {
  return (std::uint32_t{data[at + 3]} << 24) | (std::uint32_t{data[at + 2]} << 16) | (std::uint32_t{data[at + 1]} << 8) | data[at];
}

TEST(Id3Tag, BuildsExactBytes) {
  const Bytes big(127, 'x');
  struct Case {
    const char* name;
    TagList tags;
    Bytes expected;
  };
  // The tag size leaves out its own 10-byte header. For "Abc" it is 10 for the frame header, 1 for
  // the encoding byte 03 (UTF-8) and 3 for the text: 14, or 0E. An empty value still gets a frame,
  // holding the encoding byte alone.
  const std::vector<Case> cases = {
      {"empty", {}, hex("49 44 33 04 00 00 00 00 00 00")},
      {"title Abc", {{"TITLE", "Abc"}}, hex("49 44 33 04 00 00 00 00 00 0E 54 49 54 32 00 00 00 04 00 00 03 41 62 63")},
      {"empty value", {{"TITLE", ""}}, hex("49 44 33 04 00 00 00 00 00 0B 54 49 54 32 00 00 00 01 00 00 03")},
  };
  for (const auto& c : cases) EXPECT_EQ(build_id3_tag(c.tags, std::nullopt), c.expected) << c.name;

  // A 128-byte body has the syncsafe size 00 00 01 00.
  TagList long_title = {{"TITLE", std::string(127, 'x')}};
  Bytes tag = build_id3_tag(long_title, std::nullopt);
  // Syncsafe sizes use 7 bits of each byte. The body is 1 + 127 = 128 bytes, written as 1 × 128 +
  // 0; the frame with its header is 138, or 1 × 128 + 10.
  EXPECT_EQ(Bytes(tag.begin() + 14, tag.begin() + 18), hex("00 00 01 00"));
  EXPECT_EQ(Bytes(tag.begin() + 6, tag.begin() + 10), hex("00 00 01 0A"));  // 138 frame bytes
}

TEST(Id3Tag, NumbersTextsAndOrder) {
  struct Case {
    TagList tags;
    std::string track;  // the TRCK text, empty for none
  };
  // A number may have a plus sign or leading zeros but must fit 16 bits; a space, minus sign or
  // letter drops the frame. A zero or unreadable total drops just the total. When the key is
  // repeated the first value counts, even if it can't be read.
  const std::vector<Case> cases = {
      {{{"TRACKNUMBER", "3"}, {"TRACKTOTAL", "12"}}, "3/12"},
      {{{"TRACKNUMBER", "3"}, {"TRACKTOTAL", "0"}}, "3"},
      {{{"TRACKNUMBER", "3"}, {"TRACKTOTAL", "x"}}, "3"},
      {{{"TRACKNUMBER", "+07"}}, "7"},
      {{{"TRACKNUMBER", "65536"}}, ""},
      {{{"TRACKNUMBER", "-1"}}, ""},
      {{{"TRACKNUMBER", " 1"}}, ""},
      {{{"TRACKNUMBER", ""}}, ""},
      {{{"TRACKNUMBER", "x"}, {"TRACKNUMBER", "4"}}, ""},
  };
  for (const auto& c : cases) {
    Bytes tag = build_id3_tag(c.tags, std::nullopt);
    auto at = find(tag, "TRCK");
    if (c.track.empty()) {
      EXPECT_EQ(at, std::string::npos) << c.tags[0].second;
    } else {
      ASSERT_NE(at, std::string::npos) << c.tags[0].second;
      // The 11 bytes skipped are the frame id (4), size (4), flags (2) and encoding (1). The text
      // runs to the end because the tag holds no other frame.
      EXPECT_EQ(std::string(tag.begin() + static_cast<long>(at) + 11, tag.end()), c.track);
    }
  }

  // Several album artist ids share one frame, split by NULs, while a second TITLE is dropped. The
  // recording id goes into a frame of owner and id, not into a text frame named after it.
  TagList tags = {{"MUSICBRAINZ_ALBUMARTISTID", "a"}, {"MUSICBRAINZ_ALBUMARTISTID", "b"},
                  {"MUSICBRAINZ_ALBUMARTISTID", "c"}, {"MUSICBRAINZ_TRACKID", "rec"},
                  {"TITLE", "first"},   {"TITLE", "second"}};
  Bytes tag = build_id3_tag(tags, std::nullopt);
  EXPECT_EQ(find(tag, "TIT2"), 10u);  // first, though TITLE is the last key
  EXPECT_NE(find(tag, "first"), std::string::npos);
  EXPECT_EQ(find(tag, "second"), std::string::npos);
  EXPECT_TRUE(contains(tag, bytes_of(std::string("http://musicbrainz.org") + '\0' + "rec")));
  // The literal has NULs in it, so its length is given: 27 characters of name and three pairs of
  // NUL and letter.
  EXPECT_TRUE(contains(tag, bytes_of(std::string("MusicBrainz Album Artist Id\0a\0b\0c", 33))));
  EXPECT_EQ(find(tag, "MusicBrainz Track Id"), std::string::npos);
}

TEST(RipTrackTags, FromAlbumAndTrack) {
  AlbumMeta album;
  album.title = "Blue";
  album.artist = "Band";
  album.artistIds = {"id1", "id2"};
  album.status = "Official";
  album.discId = "disc";
  album.discNumber = 1;
  album.discTotal = 2;
  album.tracks.resize(12);
  TrackMeta track;
  track.number = 3;
  track.title = "Intro";
  track.recordingId = "";
  // The comparison covers the order too. ARTIST falls back to the album's artist because the track
  // has none, TRACKTOTAL is the size of the track list, the status is lowercased, and the empty
  // recording id gives no tag.
  TagList expected = {{"TITLE", "Intro"},       {"ARTIST", "Band"},
                      {"ALBUM", "Blue"},        {"ALBUMARTIST", "Band"},
                      {"TRACKNUMBER", "3"},     {"TRACKTOTAL", "12"},
                      {"DISCNUMBER", "1"},      {"DISCTOTAL", "2"},
                      {"MEDIA", "CD"},          {"MUSICBRAINZ_DISCID", "disc"},
                      {"RELEASESTATUS", "official"}, {"MUSICBRAINZ_ALBUMARTISTID", "id1"},
                      {"MUSICBRAINZ_ALBUMARTISTID", "id2"}};
  EXPECT_EQ(rip_track_tags(album, track), expected);
}

TEST(M4a, BoxesAndItemsExactBytes) {
  M4aTrack empty;
  empty.entry_type = "mp4a";
  Bytes file = write_m4a(empty, {}, std::nullopt);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 28),
            hex("00 00 00 1C 66 74 79 70 4D 34 41 20 00 00 00 00 4D 34 41 20 6D 70 34 32 69 73 6F 6D"));
  // No frames: mdat is 8 bytes at the end and the chunk offset points right past its header.
  EXPECT_EQ(Bytes(file.end() - 8, file.end()), hex("00 00 00 08 6D 64 61 74"));
  auto stco = find(file, "stco");
  // The 12 bytes skipped are the box name, the version with flags and the entry count, 4 each; the
  // first chunk offset follows.
  EXPECT_EQ(u32_be(file, stco + 12), file.size());
  // A box's size counts its own 8-byte header, so an ilst without items is 8, and udta is 8 more
  // than the meta box inside it: 53 + 8 = 61.
  EXPECT_EQ(u32_be(file, find(file, "ilst") - 4), 8u);
  EXPECT_EQ(u32_be(file, find(file, "meta") - 4), 53u);
  EXPECT_EQ(u32_be(file, find(file, "udta") - 4), 61u);

  // The inner data box is 8 of header, 4 of type, 4 of locale and 3 of text, 19 (13) in all; the
  // item's own header makes it 27 (1B).
  EXPECT_EQ(write_ilst_item("\xA9nam", 1, bytes_of("Abc")),
            hex("00 00 00 1B A9 6E 61 6D 00 00 00 13 64 61 74 61 00 00 00 01 00 00 00 00 41 62 63"));
  EXPECT_EQ(write_freeform_atom("ISRC", "ABCDE1234567").size(), 80u);

  M4aTrack runs;
  runs.entry_type = "alac";
  // The pairs are packet count and samples per packet: ten of 4,096 (10 00) and a last one of
  // 1,234 (04 D2).
  runs.runs = {{10, 4096}, {1, 1234}};
  Bytes with_runs = write_m4a(runs, {}, std::nullopt);
  auto stts = find(with_runs, "stts");
  EXPECT_EQ(Bytes(with_runs.begin() + static_cast<long>(stts) + 8, with_runs.begin() + static_cast<long>(stts) + 28),
            hex("00 00 00 02 00 00 00 0A 00 00 10 00 00 00 00 01 00 00 04 D2"));

  // Frames land where "stco" says.
  runs.frames = {bytes_of("abc"), bytes_of("de")};
  Bytes framed = write_m4a(runs, {}, std::nullopt);
  auto offset = u32_be(framed, find(framed, "stco") + 12);
  EXPECT_EQ(std::string(framed.begin() + offset, framed.begin() + offset + 5), "abcde");
}

TEST(M4a, NumberRuleForTrackAndDisc) {
  struct Case {
    TagList tags;
    Bytes trkn;  // the value, empty for no item
  };
  // The value is two zero bytes, the number, the total and two more zero bytes, with 0 for a
  // missing or unreadable total. "3/12" isn't split: like a negative or too large number, it
  // leaves the item out.
  const std::vector<Case> cases = {
      {{{"TRACKNUMBER", "3"}, {"TRACKTOTAL", "12"}}, hex("00 00 00 03 00 0C 00 00")},
      {{{"TRACKNUMBER", "03"}}, hex("00 00 00 03 00 00 00 00")},
      {{{"TRACKNUMBER", "+7"}, {"TRACKTOTAL", "n"}}, hex("00 00 00 07 00 00 00 00")},
      {{{"TRACKNUMBER", "3/12"}, {"TRACKTOTAL", "12"}}, {}},
      {{{"TRACKNUMBER", "-3"}, {"TRACKTOTAL", "12"}}, {}},
      {{{"TRACKNUMBER", "70000"}, {"TRACKTOTAL", "12"}}, {}},
  };
  M4aTrack track;
  track.entry_type = "mp4a";
  for (const auto& c : cases) {
    Bytes file = write_m4a(track, c.tags, std::nullopt);
    auto at = find(file, "trkn");
    if (c.trkn.empty()) {
      EXPECT_EQ(at, std::string::npos) << c.tags[0].second;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << c.tags[0].second;
    // The 20 bytes skipped are the item's name and the data box's size, name, type and locale, 4
    // each.
    EXPECT_EQ(Bytes(file.begin() + static_cast<long>(at) + 20, file.begin() + static_cast<long>(at) + 28), c.trkn);
  }
  Bytes disc = write_m4a(track, {{"DISCNUMBER", "1"}, {"DISCTOTAL", "2"}}, std::nullopt);
  auto at = find(disc, "disk");
  EXPECT_EQ(Bytes(disc.begin() + static_cast<long>(at) + 20, disc.begin() + static_cast<long>(at) + 26),
            hex("00 00 00 01 00 02"));
}

TEST(WavAiff, ChunksAndSizes) {
  struct Case {
    TagList tags;
    Bytes info;  // the LIST chunk
  };
  // "Abc" with its NUL takes 4 bytes, so LIST holds 4 + 8 + 4 = 16 (10). "Abcd" with its NUL takes
  // 5 and needs a pad byte, which counts in LIST but not in the item's size: 4 + 8 + 5 + 1 = 18
  // (12). ALBUMARTIST and the lowercase key write no item.
  const std::vector<Case> cases = {
      {{{"ALBUMARTIST", "x"}}, bytes_of(std::string("LIST\x04\0\0\0INFO", 12))},
      {{{"TITLE", "Abc"}}, hex("4C 49 53 54 10 00 00 00 49 4E 46 4F 49 4E 41 4D 04 00 00 00 41 62 63 00")},
      {{{"TITLE", "Abcd"}, {"TITLE", "zz"}},
       hex("4C 49 53 54 12 00 00 00 49 4E 46 4F 49 4E 41 4D 05 00 00 00 41 62 63 64 00 00")},
      {{{"TITLE", ""}}, hex("4C 49 53 54 0E 00 00 00 49 4E 46 4F 49 4E 41 4D 01 00 00 00 00 00")},
      {{{"title", "x"}}, bytes_of(std::string("LIST\x04\0\0\0INFO", 12))},
  };
  for (const auto& c : cases) {
    Bytes wav = write_wav({}, c.tags, std::nullopt);
    auto at = find(wav, "LIST");
    const Bytes& expected = c.info;
    EXPECT_EQ(Bytes(wav.begin() + static_cast<long>(at), wav.begin() + static_cast<long>(at + expected.size())), expected);
    EXPECT_EQ(u32_le(wav, 4), wav.size() - 8);
  }

  // Empty audio, then one second, then an odd length (never ripped, still sized truthfully).
  for (std::size_t n : {std::size_t{0}, std::size_t{176400}, std::size_t{7}}) {
    Bytes pcm(n, 1);
    Bytes wav = write_wav(pcm, {}, std::nullopt);
    EXPECT_EQ(u32_le(wav, 40), n);
    EXPECT_EQ(u32_le(wav, 4), wav.size() - 8);
    Bytes aiff = write_aiff(pcm, {}, std::nullopt);
    EXPECT_EQ(u32_be(aiff, 4), aiff.size() - 8);
    // The frame count sits at 22, after the 12-byte FORM header, the 8-byte COMM header and the
    // channel count. Seven bytes hold one whole frame.
    EXPECT_EQ(u32_be(aiff, 22), n / 4);
    // The sound chunk counts 8 bytes of offset and block size, then whole 16-bit samples: 7 bytes
    // of audio give 8 + 6 = 14.
    EXPECT_EQ(u32_be(aiff, 42), 8 + n / 2 * 2);
    // The rate is an 80-bit float: exponent 400E is 16383 + 15, and the mantissa starts with AC44,
    // which is 44,100.
    EXPECT_EQ(Bytes(aiff.begin() + 28, aiff.begin() + 38), hex("40 0E AC 44 00 00 00 00 00 00"));
  }
  // An odd-length ID3 tag is padded and the FORM size counts the pad.
  Bytes aiff = write_aiff({}, {{"TITLE", "ab"}}, std::nullopt);  // 10 + 13 bytes
  // The space in the needle matters: it matches the chunk name, while the tag inside starts with
  // "ID3" and the byte 04.
  auto id3 = find(aiff, "ID3 ");
  EXPECT_EQ(u32_be(aiff, id3 + 4), 23u);
  EXPECT_EQ(aiff.size(), id3 + 8 + 24);
  EXPECT_EQ(u32_be(aiff, 4), aiff.size() - 8);
  // Samples are swapped to big-endian.
  Bytes swapped = write_aiff(hex("01 02 03 04"), {}, std::nullopt);
  // Samples begin at 54, after 12 bytes of FORM header, 26 of COMM, 8 of chunk header and 8 of
  // offset and block size.
  EXPECT_EQ(Bytes(swapped.begin() + 54, swapped.begin() + 58), hex("02 01 04 03"));
}

TEST(FlacBlocks, ExactBytes) {
  Bytes padding = metadata_block(1, true, Bytes(8192, 0));
  // The top bit of the first byte marks the last block and the rest is the type; three bytes of
  // length follow, 8192 being 00 20 00.
  EXPECT_EQ(Bytes(padding.begin(), padding.begin() + 4), hex("81 00 20 00"));
  EXPECT_EQ(padding.size(), 8196u);
  Bytes jpeg(1000, 0xAB);
  Cover cover{"image/jpeg", jpeg, 16, 8};
  Bytes picture = flac_picture_block(cover);
  // The 42 bytes besides the image are the type (4), MIME length and text (4 + 10), description
  // length (4), four size and colour fields (16) and data length (4).
  EXPECT_EQ(picture.size(), 1042u);
  Bytes picture_block = metadata_block(6, false, picture);
  EXPECT_EQ(Bytes(picture_block.begin(), picture_block.begin() + 4), hex("06 00 04 12"));
  EXPECT_EQ(u32_be(picture, 0), 3u);

  for (const TagList& blank : {TagList{}, TagList{{"TITLE", " \t\u00A0"}}}) {
    Bytes block = vorbis_comment_block(blank);
    // 4 for the vendor length, 24 for the vendor text and 4 for the entry count; a vendor text of
    // another length changes these numbers. A title of nothing but blanks, the no-break space
    // included, writes no entry.
    ASSERT_EQ(block.size(), 32u);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 4), hex("18 00 00 00"));
    EXPECT_EQ(std::string(block.begin() + 4, block.begin() + 28), "Sonvella CD Ripper 0.3.0");
    EXPECT_EQ(u32_le(block, 28), 0u);
  }
  // Keys are uppercased by Unicode rules, so ß becomes SS, while values are trimmed, the wide
  // space U+3000 included. Repeated keys stay, in their order.
  EXPECT_EQ(flac_comment_entries({{"title", "  Straße\u3000"}, {"stra\u00dfe", "x"}, {"A", "1"}, {"A", "2"}}),
            (std::vector<std::string>{"TITLE=Straße", "STRASSE=x", "A=1", "A=2"}));
}

TEST(FlacAssembly, KeepsOnlyStreamInfoAndFrames) {
  // An encoder output with padding and a comment of its own, STREAMINFO min block 1234.
  Bytes info(34, 0);
  info[0] = 0x04;
  info[1] = 0xD2;
  info[2] = 0x10;
  info[3] = 0x00;
  Bytes stream = bytes_of("fLaC");
  for (const auto& block : {metadata_block(0, false, info), metadata_block(1, false, Bytes(5, 0)),
                            metadata_block(4, true, vorbis_comment_block({{"X", "y"}}))}) {
    stream.insert(stream.end(), block.begin(), block.end());
  }
  // Audio starts right after the block flagged as last, and these bytes must come through
  // unchanged.
  stream.insert(stream.end(), {0xFF, 0xF8, 0x01});
  auto file = assemble_flac_file(stream, {}, std::nullopt);
  ASSERT_TRUE(file);
  Bytes expected = bytes_of("fLaC");
  // The minimum block size is expected to go from 1,234 to 4,096, the same as the maximum in the
  // next two bytes.
  info[0] = 0x10;
  info[1] = 0x00;
  for (const auto& block : {metadata_block(0, false, info), metadata_block(4, false, vorbis_comment_block({})),
                            metadata_block(1, true, Bytes(8192, 0))}) {
    expected.insert(expected.end(), block.begin(), block.end());
  }
  expected.insert(expected.end(), {0xFF, 0xF8, 0x01});
  EXPECT_EQ(*file, expected);

  // In turn: a marker with nothing after it, another marker, a STREAMINFO header that promises 34
  // (22) bytes when one follows, and a file whose first block is padding.
  const std::vector<Bytes> not_flac = {bytes_of("fLaC"), bytes_of("OggS\0\0\0\0"), hex("66 4C 61 43 80 00 00 22 00"),
                                       [] {
                                         Bytes b = bytes_of("fLaC");
                                         auto pad = metadata_block(1, true, Bytes(4, 0));
                                         b.insert(b.end(), pad.begin(), pad.end());
                                         return b;
                                       }()};
  for (const auto& bad : not_flac) {
    auto result = assemble_flac_file(bad, {}, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "not a FLAC file");
  }
}

TEST(AacAndAlac, DescriptorAndRuns) {
  // The first argument gives the buffer size, 768 × 8 = 6,144 (00 18 00), and the peak rate, 6,144
  // × 44,100 / 1,024 = 264,600 (00 04 09 98). The second is the average in kbit/s, stored as
  // 192,000 (00 02 EE 00).
  Bytes esds = esds_box(768, 192);
  ASSERT_EQ(esds.size(), 39u);
  EXPECT_EQ(esds, hex("00 00 00 27 65 73 64 73 00 00 00 00 03 19 00 00 00 04 11 40 15 00 18 00 00 04 09 98 00 02 EE 00 "
                      "05 02 12 10 06 01 02"));
  EXPECT_EQ(u32_be(esds_box(0, 529), 24), 0u);
  EXPECT_EQ(u32_be(esds_box(0, 529), 28), 529000u);

  struct Case {
    std::size_t packets;
    std::uint64_t frames;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  };
  // The last packet carries the samples left over: 8,197 in 3 packets are two of 4,096 and one of
  // 5. A full last packet joins the run before it, and no packets still give one run of zeros.
  const std::vector<Case> cases = {
      {3, 3 * 4096, {{3, 4096}}},          {3, 2 * 4096 + 5, {{2, 4096}, {1, 5}}},
      {1, 4096, {{1, 4096}}},              {2, 4096 + 5, {{1, 4096}, {1, 5}}},
      {1, 1000, {{1, 1000}}},              {0, 0, {{0, 0}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    for (auto run : alac_sample_runs(c.packets, c.frames)) runs.emplace_back(run.count, run.delta);
    EXPECT_EQ(runs, c.runs) << c.frames;
  }
  EXPECT_EQ(alac_specific_config(1234),
            hex("00 00 10 00 00 10 28 0A 0E 02 00 FF 00 00 04 D2 00 00 00 00 00 00 AC 44"));
}


// The parallel encoder cuts the audio into stretches and renumbers their frames; the stream must be
// the one encoder's byte for byte, across the frame numbers whose coding grows (128 and 2,048) and a
// short last block, and a piece's wrong frame numbers or CRCs would show as a difference here.
TEST(FlacParallel, SameBytesAsOneEncoder) {
  // 2,100 full blocks take the frame numbers past 2,048, and 5 more samples make the short last
  // block.
  const std::size_t frames = 2100 * 4096 + 5;
  Bytes pcm(frames * 4);
  std::uint32_t noise = 1;
  for (std::size_t i = 0; i < frames; ++i) {
    // Unsigned arithmetic wraps without undefined behaviour, so the noise repeats exactly on each
    // run.
    noise = noise * 1664525u + 1013904223u;
    const auto left = static_cast<std::int16_t>(6000 * std::sin(i * 0.031) + static_cast<std::int16_t>(noise >> 16) / 64);
    const auto right = static_cast<std::int16_t>(left / 2 + static_cast<std::int16_t>(noise) / 128);
    pcm[i * 4] = static_cast<std::uint8_t>(left);
    // The cast to an unsigned type makes the shift work on the bit pattern of negative samples.
    pcm[i * 4 + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(left) >> 8);
    pcm[i * 4 + 2] = static_cast<std::uint8_t>(right);
    pcm[i * 4 + 3] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(right) >> 8);
  }
  const TagList tags = {{"TITLE", "Parallel"}};
  auto one = encode_flac_stream(pcm, 1);
  auto several = encode_flac_stream(pcm, 5);
  ASSERT_TRUE(one && several);
  auto one_file = assemble_flac_file(*one, tags, std::nullopt);
  auto several_file = assemble_flac_file(*several, tags, std::nullopt);
  ASSERT_TRUE(one_file && several_file);
  EXPECT_EQ(one_file->size(), several_file->size());
  EXPECT_TRUE(*one_file == *several_file);
  EXPECT_EQ(check_flac_file(*several_file, pcm), std::nullopt);

  // The check also runs on several threads; whatever is off there, the one-pass check words it.
  Bytes other_audio = pcm;
  // This flips the lowest bit of the right channel in frame 5,000,000 of about 8.6 million. The
  // file itself is intact, so the difference shows against the source audio alone.
  other_audio[5'000'000 * 4 + 2] ^= 1;
  EXPECT_EQ(check_flac_file(*several_file, other_audio), "MD5 differs");
  Bytes wrong_md5 = *several_file;
  // The MD5 starts 18 bytes into STREAMINFO, whose body starts at 8, after the marker and the
  // block header.
  wrong_md5[8 + 18] ^= 1;
  EXPECT_EQ(check_flac_file(wrong_md5, pcm), "MD5 differs");
  Bytes damaged = *several_file;
  damaged[damaged.size() / 2] ^= 0x10;
  // Which check trips depends on where in a frame the flipped bit lands, so the test asks for a
  // message but not for its words.
  EXPECT_NE(check_flac_file(damaged, pcm), std::nullopt);
  const Bytes cut(several_file->begin(), several_file->end() - 3000);
  EXPECT_NE(check_flac_file(cut, pcm), std::nullopt);
}

}  // namespace
}  // namespace sonvella::ripper
