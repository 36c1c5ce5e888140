// The tag writer over every format the library holds, read back by our reader and by mutagen; the
// audio fingerprint around tag and cover changes; the comment plan of ID3v2 files; the year rule.
#include <gtest/gtest.h>

#include "apps/desktop/library/edit/tag_writer.h"
#include "apps/desktop/library/tags/tag_reader.h"
#include "apps/ffmpeg/fingerprint.h"
#include "tests/library/edit/edit_support.h"
#include "tests/library/test_support.h"

namespace sonvella {
namespace {

using test::edit_fixtures;
using test::file_bytes;
using test::mutagen_tags;

// Edits copies of fixture files with write_tags and checks each result from two sides: read_tags,
// the library's own reader, and mutagen_tags, an outside one. A fixture is first copied into a
// temporary folder, so an edit stays away from the shared original. Around the edits,
// audio_fingerprint must stay equal while tags or covers change and must differ once an audio byte
// does. Further tests pin down which pictures, ID3v2 comment frames and year fields survive an
// edit, then call the date and number helpers directly on plain strings.
std::filesystem::path copy_of(const test::TempDir& dir, const std::string& name) {
  const auto to = dir / name;
  std::filesystem::copy_file(edit_fixtures() / name, to);
  return to;
}

// One edit that touches text, numbers, extra fields and the cover, so a single write exercises
// each kind of change. The cover bytes sit behind a shared pointer to const, and the picture check
// later expects them to be reported as image/png.
TagEdit full_edit() {
  TagEdit edit;
  edit.title = FieldChange<std::string>::set("New");
  edit.album = FieldChange<std::string>::set("New Album");
  edit.year = FieldChange<std::uint32_t>::set(1999);
  edit.track_no = FieldChange<std::uint32_t>::set(7);
  edit.extra = {{"label", FieldChange<std::string>::set("L")}, {"releaseType", FieldChange<std::string>::set("album")}};
  edit.cover = FieldChange<CoverBytes>::set(std::make_shared<const std::string>(test::image_bytes(true)));
  return edit;
}

// The bytes of the first RIFF chunk with that id (header included), empty when there is none.
std::string riff_chunk(const std::string& file, const std::string& id) {
  // The walk starts at 12, past "RIFF", the four size bytes and the form type. It goes on only
  // while a whole 8-byte chunk header still fits.
  for (std::size_t at = 12; at + 8 <= file.size();) {
    // RIFF sizes are little-endian. The bytes go through unsigned char so that values above 0x7F
    // don't sign-extend, and the top byte is widened to 32 unsigned bits before its shift by 24.
    const std::uint32_t size = static_cast<unsigned char>(file[at + 4]) | static_cast<unsigned char>(file[at + 5]) << 8 |
                               static_cast<unsigned char>(file[at + 6]) << 16 |
                               static_cast<std::uint32_t>(static_cast<unsigned char>(file[at + 7])) << 24;
    if (file.compare(at, 4, id) == 0) return file.substr(at, 8 + size);
    // Chunks are padded to an even length and the pad byte isn't counted in the size: a chunk of 5
    // bytes moves the walk by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return {};
}

// The expected date and track differ by format because an edit keeps what the file already had
// around the year and the number. A null date means mutagen's date isn't compared for that file.
struct FormatCase {
  const char* file;
  const char* date;   // as mutagen reads it after the year became 1999
  const char* track;  // as mutagen reads it after the number became 7
};

TEST(TagWriter, WritesEveryFormatSoThatBothReadersSeeTheEditAndTheMusicStays) {
  // The FLAC date keeps its month and day, and "7/12" keeps the old total. MP4 stores number and
  // total as a pair, so a file without a total reads "7/0" there.
  const FormatCase cases[] = {
      {"flac.flac", "1999-05-03", "7/12"}, {"mp3.mp3", "1999", "7/12"},     {"m4a_aac.m4a", "1999", "7/12"},
      {"m4a_alac.m4a", "1999", "7/0"},     {"vorbis.ogg", "1999", "7"},     {"opus.opus", nullptr, "7"},
      {"wav_info.wav", "1999", "7"},       {"aiff.aiff", "1999", "7"},
  };
  test::TempDir dir;
  for (const auto& format : cases) {
    SCOPED_TRACE(format.file);
    const auto file = copy_of(dir, format.file);
    const std::string before_bytes = file_bytes(file);
    const auto before = audio_fingerprint(file);
    // Success is asserted before anything is compared, since two failed results could also come
    // out equal further down.
    ASSERT_TRUE(before) << before.error();
    ASSERT_EQ(before->size(), 40u);

    const auto written = write_tags(file, full_edit());
    ASSERT_TRUE(written) << written.error();

    const auto tags = read_tags(file);
    ASSERT_TRUE(tags) << tags.error();
    EXPECT_EQ(tags->title, "New");
    EXPECT_EQ(tags->album, "New Album");
    EXPECT_EQ(tags->year, 1999);
    EXPECT_EQ(tags->track_no, 7);
    EXPECT_EQ(tags->extra.label, "L");
    EXPECT_EQ(tags->extra.releaseType, "album");
    EXPECT_TRUE(tags->has_art);

    const auto outside = mutagen_tags(file);
    EXPECT_EQ(outside["title"], "New");
    EXPECT_EQ(outside["album"], "New Album");
    if (format.date) EXPECT_EQ(outside["date"], format.date);
    EXPECT_EQ(outside["track"], format.track);
    EXPECT_EQ(outside["label"], "L");
    EXPECT_EQ(outside["releasetype"], "album");
    // One picture of type 3, the front cover in ID3 and FLAC numbering.
    EXPECT_EQ(outside["pictures"], nlohmann::json::parse(R"([[3, "image/png"]])"));

    EXPECT_EQ(audio_fingerprint(file), before) << "a tag change changed the fingerprint";
    const std::string after_bytes = file_bytes(file);
    // An ID3v1 tag is the last 128 bytes of the file, so comparing the tails shows that the writer
    // left it alone.
    if (std::string(format.file) == "mp3.mp3")
      EXPECT_EQ(after_bytes.substr(after_bytes.size() - 128), before_bytes.substr(before_bytes.size() - 128))
          << "the ID3v1 tag changed";
    if (std::string(format.file) == "wav_info.wav") {
      // riff_chunk returns an empty string for a missing chunk, so without this check two missing
      // lists would pass as equal.
      EXPECT_FALSE(riff_chunk(before_bytes, "LIST").empty());
      EXPECT_EQ(riff_chunk(after_bytes, "LIST"), riff_chunk(before_bytes, "LIST")) << "the INFO list changed";
    }

    // A new cover alone keeps the fingerprint too; one flipped audio byte changes it.
    TagEdit cover;
    cover.cover = FieldChange<CoverBytes>::set(std::make_shared<const std::string>(test::image_bytes(false, 5000)));
    ASSERT_TRUE(write_tags(file, cover));
    EXPECT_EQ(audio_fingerprint(file), before);
    std::string flipped = file_bytes(file);
    // Inside the audio: MP4, WAV and AIFF may keep their metadata after the samples.
    std::size_t audio = std::string::npos;
    // "mdat" must be tried before "data": MP4 metadata has atoms named "data" of its own, and a
    // hit there would flip a tag byte. The search starts at 12 to skip the RIFF or FORM header.
    for (const char* chunk : {"mdat", "data", "SSND"})
      if (audio == std::string::npos) audio = flipped.find(chunk, 12);
    // 200 bytes past the chunk name lies among the samples. Files with no such chunk are flipped
    // 300 bytes before the end, which also clears the 128-byte ID3v1 tag of the MP3.
    flipped[audio != std::string::npos ? audio + 200 : flipped.size() - 300] ^= 0x01;
    test::put_bytes(file, flipped);
    const auto changed = audio_fingerprint(file);
    // The flipped bit may make the file unreadable instead of giving another value; either outcome
    // shows that the byte counted.
    EXPECT_TRUE(!changed || *changed != *before) << "a changed audio byte kept the fingerprint";
  }
}

TEST(TagWriter, KeepsOtherPicturesAndOneFrontCover) {
  test::TempDir dir;
  const auto file = copy_of(dir, "mp3.mp3");
  // Adds a back cover (type 4) and a front cover (type 3). Their descriptions differ because
  // mutagen keys APIC frames by description, and equal ones would overwrite each other.
  ASSERT_EQ(std::system(("/usr/bin/python3 -c \"from mutagen.id3 import ID3, APIC; t = ID3('" + file.string() +
                         "'); t.add(APIC(type=4, mime='image/jpeg', desc='back', data=b'x' * 200)); "
                         "t.add(APIC(type=3, mime='image/jpeg', desc='old', data=b'y' * 200)); t.save()\"")
                            .c_str()),
            0);
  TagEdit edit;
  edit.cover = FieldChange<CoverBytes>::set(std::make_shared<const std::string>(test::image_bytes(true)));
  ASSERT_TRUE(write_tags(file, edit));
  auto pictures = mutagen_tags(file)["pictures"];
  // Sorted so that the check doesn't depend on the order of the frames in the file.
  std::sort(pictures.begin(), pictures.end());
  EXPECT_EQ(pictures, nlohmann::json::parse(R"([[3, "image/png"], [4, "image/jpeg"]])"));
}

TEST(TagWriter, PutsBackExactlyThePlannedCommentFrames) {
  struct Case {
    const char* file;
    std::optional<FieldChange<std::string>> comment;  // none: the edit has no comment change
    const char* frames;                               // [lang, desc, text, encoding] sorted, as mutagen reads them
  };
  // The comment field stands for the frame with an empty description: setting "c" replaces "a" and
  // keeps its language "eng", while the "Notes" frame stays as it was, encoding included. With no
  // frame to take a language from, "XXX" is used. Two unnamed frames become one when set and none
  // when cleared. Encoding 3 is UTF-8 in ID3v2.
  const Case cases[] = {
      {"mp3_comments.mp3", FieldChange<std::string>::set("c"), R"([["deu","Notes","b",0],["eng","","c",3]])"},
      {"mp3_comments.mp3", FieldChange<std::string>(Clear{}), R"([["deu","Notes","b",0]])"},
      {"mp3_comments.mp3", std::nullopt, R"([["deu","Notes","b",0],["eng","","a",0]])"},
      {"mp3_no_comment.mp3", FieldChange<std::string>::set("c"), R"([["XXX","","c",3]])"},
      {"mp3_two_unnamed.mp3", FieldChange<std::string>::set("c"), R"([["eng","","c",3]])"},
      {"mp3_two_unnamed.mp3", FieldChange<std::string>(Clear{}), R"([])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " -> " + c.frames);
    // A new folder for each case, because several cases copy the same fixture name and copy_file
    // fails when the target exists.
    test::TempDir dir;
    const auto file = copy_of(dir, c.file);
    TagEdit edit;
    if (c.comment) edit.extra.push_back({"comment", *c.comment});
    const auto written = write_tags(file, edit);
    ASSERT_TRUE(written) << written.error();
    auto frames = mutagen_tags(file)["comments"];
    std::sort(frames.begin(), frames.end());
    EXPECT_EQ(frames, nlohmann::json::parse(c.frames));
  }
}

TEST(TagWriter, AYearReplacesYearAndDateSoTheReaderSeesIt) {
  test::TempDir dir;
  const auto file = copy_of(dir, "flac_year_date.flac");
  TagEdit edit;
  edit.year = FieldChange<std::uint32_t>::set(1999);
  ASSERT_TRUE(write_tags(file, edit));
  EXPECT_EQ(read_tags(file)->year, 1999);
  const auto outside = mutagen_tags(file);
  // Both fields are updated, each in its own form: the full date keeps "-05-03", the plain year
  // becomes "1999".
  EXPECT_EQ(outside["date"], "1999-05-03");
  EXPECT_EQ(outside["year"], "1999");

  // Clearing has to reach both fields, or the reader could still find a year in the one left
  // behind.
  edit.year = Clear{};
  ASSERT_TRUE(write_tags(file, edit));
  EXPECT_EQ(read_tags(file)->year, std::nullopt);
}

TEST(TagWriter, DatesAndNumbersKeepOnlyWhatBelongsToThem) {
  EXPECT_EQ(date_with_year("2001-05-03", 1999), "1999-05-03");
  EXPECT_EQ(date_with_year("2001", 1999), "1999");
  // The rest of the date is kept only behind a leading four-digit year; other text gives way to
  // the bare year.
  EXPECT_EQ(date_with_year("May 2001", 1999), "1999");
  // The literal is split because "2001" consists of hex digits and would otherwise be read as part
  // of the \xA9 escape.
  EXPECT_EQ(date_with_year("\xC3\xA9" "2001", 1999), "1999");
  EXPECT_EQ(number_with_total("3/12", 7), "7/12");
  EXPECT_EQ(number_with_total("3", 7), "7");
  // A slash with nothing after it is no total, so it is dropped too.
  EXPECT_EQ(number_with_total("3/", 7), "7");
}

TEST(AudioFingerprint, RefusesWhatHoldsNoAudio) {
  test::TempDir dir;
  EXPECT_EQ(audio_fingerprint(dir / "missing.flac").error(), "No such file or directory");
  test::write_file(dir / "text.flac", "This is not music.");
  const auto text = audio_fingerprint(dir / "text.flac");
  // FFmpeg reads text as a stream of its own: no audio either way.
  EXPECT_TRUE(text.error().starts_with("Can't read the audio: ") || text.error() == "No audio in the file")
      << text.error();
  const auto once = audio_fingerprint(edit_fixtures() / "flac.flac");
  EXPECT_EQ(audio_fingerprint(edit_fixtures() / "flac.flac"), once);
}

}  // namespace
}  // namespace sonvella
