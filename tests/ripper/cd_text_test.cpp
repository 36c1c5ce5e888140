// CD-TEXT packs and the media catalog number: what is read, joined, repeated, trimmed and ignored.
#include <gtest/gtest.h>

#include "apps/ripper/core/cd_text.h"
#include "apps/ripper/core/drive/image.h"

namespace sonvella::ripper {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One 18-byte pack with up to 12 text bytes (the rest zero).
Bytes pack(std::uint8_t type, std::uint8_t track, std::string_view text, std::uint8_t block_byte = 0) {
  Bytes bytes = {type, track, 0, block_byte};
  for (std::size_t i = 0; i < 12; ++i) bytes.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
  bytes.push_back(0x12);  // a CRC that is never checked
  bytes.push_back(0x34);
  return bytes;
}

Bytes reply(std::initializer_list<Bytes> packs) {
  Bytes bytes = {0, 0, 0, 0};
  for (const auto& p : packs) bytes.insert(bytes.end(), p.begin(), p.end());
  return bytes;
}

using namespace std::string_view_literals;

TEST(CdText, PacksToNames) {
  // Three strings from track 0; a title running on into the next pack.
  auto text = parse_cd_text(reply({pack(0x80, 0, "Album\0One\0Tw"sv), pack(0x80, 2, "o Long\0"sv)}));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->album_title, "Album");
  EXPECT_EQ(text->titles, (std::map<std::uint8_t, std::string>{{1, "One"}, {2, "Two Long"}}));

  // TAB repeats the previous text; blanks are trimmed and a blank string still counts a track;
  // 0xE9 is é; a padding pack doesn't count; block 1 and double-byte packs are ignored.
  text = parse_cd_text(reply({pack(0x80, 0, "\t\0  A  \0   \0"sv), pack(0x80, 3, "\t\0\xE9t\xE9\0"sv), pack(0x80, 0, ""sv),
                              pack(0x80, 5, "Later\0"sv), pack(0x80, 6, "Block1\0"sv, 0x10), pack(0x80, 6, "Wide\0"sv, 0x80),
                              pack(0x81, 0, "Sing\0\0Other\0"sv), pack(0x81, 7, "\xA0\x85 \0"sv)}));
  ASSERT_TRUE(text);
  EXPECT_FALSE(text->album_title);
  EXPECT_EQ(text->titles, (std::map<std::uint8_t, std::string>{{1, "A"}, {4, "\xC3\xA9t\xC3\xA9"}, {5, "Later"}}));
  EXPECT_EQ(text->album_performer, "Sing");
  EXPECT_EQ(text->performers, (std::map<std::uint8_t, std::string>{{2, "Other"}}));

  // The later string for a track wins, a TAB repeats it; the track byte's bit 7 is no number.
  text = parse_cd_text(reply({pack(0x80, 0x81, "x\0"sv), pack(0x80, 1, "y\0\t\0"sv)}));
  EXPECT_EQ(text->titles, (std::map<std::uint8_t, std::string>{{1, "y"}, {2, "y"}}));
  // The number stays at 255: strings from track 127 on, no pack starting with a new string.
  std::string stream;
  for (int i = 0; i < 140; ++i) {
    std::string text = i == 139 ? "zz" : "ab";
    if ((stream.size() + text.size() + 1) % 12 == 0) text += "c";
    stream += text;
    stream += '\0';
  }
  stream.resize((stream.size() + 11) / 12 * 12, '\0');
  Bytes many = {0, 0, 0, 0};
  for (std::size_t at = 0; at < stream.size(); at += 12) {
    const Bytes p = pack(0x80, 127, std::string_view(stream).substr(at, 12));
    many.insert(many.end(), p.begin(), p.end());
  }
  text = parse_cd_text(many);
  EXPECT_EQ(text->titles.size(), 129u);
  EXPECT_EQ(text->titles.at(255), "zz");
}

TEST(CdText, WhatGivesNothing) {
  EXPECT_FALSE(parse_cd_text(reply({pack(0x81, 0, "Only\0Performers\0"sv)})));
  Bytes short_reply = reply({pack(0x80, 0, "Album\0"sv)});
  short_reply.pop_back();
  EXPECT_FALSE(parse_cd_text(short_reply));  // 21 bytes
  EXPECT_FALSE(parse_cd_text(reply({pack(0x80, 0, "Unended text"sv)})));  // never terminated
  // A partial pack at the end is ignored.
  Bytes partial = reply({pack(0x80, 0, "Album\0"sv)});
  const Bytes more = pack(0x80, 1, "Cut\0"sv);
  partial.insert(partial.end(), more.begin(), more.begin() + 10);
  EXPECT_EQ(parse_cd_text(partial)->titles.size(), 0u);
  // The packs the disc-image drive writes read back.
  const auto encoded = parse_cd_text(encode_cd_text({"Album", "A very long first title", "Two"}, {"", "", "Guest"}));
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->titles, (std::map<std::uint8_t, std::string>{{1, "A very long first title"}, {2, "Two"}}));
  EXPECT_EQ(encoded->performers, (std::map<std::uint8_t, std::string>{{2, "Guest"}}));
}

TEST(MediaCatalogNumber, ValidThirteenLettersAndDigitsOnly) {
  const auto mcn = [](std::string_view characters, bool valid = true, std::size_t size = 24) {
    Bytes bytes(size, 0);
    if (size > 8) bytes[8] = valid ? 0x80 : 0;
    for (std::size_t i = 0; i < characters.size() && 9 + i < size; ++i) bytes[9 + i] = static_cast<std::uint8_t>(characters[i]);
    return parse_media_catalog_number(bytes);
  };
  EXPECT_EQ(mcn("0724384260927"), "0724384260927");
  EXPECT_EQ(mcn("0000000000001"), "0000000000001");
  EXPECT_FALSE(mcn("0000000000000"));
  EXPECT_FALSE(mcn("072438426092"));  // 12 digits and a NUL
  EXPECT_FALSE(mcn("072438-260927"));
  EXPECT_FALSE(mcn("0724384260927", false));
  EXPECT_FALSE(mcn("0724384260927", true, 21));
}

}  // namespace
}  // namespace sonvella::ripper
