/*
 * Turns album and track metadata into an ordered tag list, and such a list into the bytes of an
 * ID3v2.4 tag. The lookups return views into the list's own strings, so the list must outlive them
 * unchanged. The tag builder looks up a fixed set of keys, so frame order comes from the code and
 * tables here, not from the list, and a key without a mapping is left out. Frames are gathered in
 * their own buffer first, because the header in front of them states their total size.
 */
#include "apps/ripper/core/tags.h"

#include <array>
#include <cstdio>

#include <fmt/format.h>

namespace sonvella::ripper {
namespace {

// First size that no longer fits four bytes of seven bits each; the largest that fits is
// 268435455.
constexpr std::uint32_t syncsafe_limit = 1u << 28;

// Writes seven bits per byte, highest group first, with the top bit clear so that a size can't
// look like an MPEG sync pattern. 300 becomes 0, 0, 2, 44, since 2 × 128 + 44 = 300. Bits above
// the 28th are dropped, so the value must be below syncsafe_limit.
void append_syncsafe(Bytes& out, std::uint32_t value) {
  append_u8(out, static_cast<std::uint8_t>((value >> 21) & 0x7F));
  append_u8(out, static_cast<std::uint8_t>((value >> 14) & 0x7F));
  append_u8(out, static_cast<std::uint8_t>((value >> 7) & 0x7F));
  append_u8(out, static_cast<std::uint8_t>(value & 0x7F));
}

// Accepts "7", "+7" and "007" as 7; an empty text, a lone "+", a space or a form like "3/12" gives
// none.
std::optional<std::uint16_t> parse_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps the value at 655359 or less, so a long run of digits can't
    // wrap the 32-bit sum.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Number 3 of 12 becomes "3/12"; with no total it is just "3".
std::string number_text(NumberPair pair) {
  return pair.total == 0 ? fmt::format("{}", pair.number) : fmt::format("{}/{}", pair.number, pair.total);
}

struct KeyName {
  std::string_view key;
  std::string_view name;
};

// Keys that get a text frame of their own, written in this order. Just the first value of a
// repeated key is used.
constexpr std::array<KeyName, 12> text_frames = {{
    {"TITLE", "TIT2"},
    {"ARTIST", "TPE1"},
    {"ALBUM", "TALB"},
    {"ALBUMARTIST", "TPE2"},
    {"DATE", "TDRC"},
    {"ORIGINALDATE", "TDOR"},
    {"GENRE", "TCON"},
    {"LABEL", "TPUB"},
    {"ISRC", "TSRC"},
    {"ALBUMARTISTSORT", "TSO2"},
    {"DISCSUBTITLE", "TSST"},
    {"MEDIA", "TMED"},
}};

// Keys written as TXXX frames, with the second column as the frame's description. Readers find the
// value by that description, so its spelling and case matter. Unlike in text_frames, repeated
// values are all kept.
constexpr std::array<KeyName, 10> user_text_frames = {{
    {"MUSICBRAINZ_ALBUMID", "MusicBrainz Album Id"},
    {"MUSICBRAINZ_RELEASEGROUPID", "MusicBrainz Release Group Id"},
    {"MUSICBRAINZ_ALBUMARTISTID", "MusicBrainz Album Artist Id"},
    {"MUSICBRAINZ_ARTISTID", "MusicBrainz Artist Id"},
    {"MUSICBRAINZ_RELEASETRACKID", "MusicBrainz Release Track Id"},
    {"MUSICBRAINZ_DISCID", "MusicBrainz Disc Id"},
    {"RELEASECOUNTRY", "MusicBrainz Album Release Country"},
    {"RELEASESTATUS", "MusicBrainz Album Status"},
    {"CATALOGNUMBER", "CATALOGNUMBER"},
    {"BARCODE", "BARCODE"},
}};

// The owner that the MusicBrainz convention gives recording ids in UFID frames.
constexpr std::string_view ufid_owner = "http://musicbrainz.org";

}  // namespace

// A pair with an empty value counts as found, so the result can be an empty text as well as none.
std::optional<std::string_view> first_tag_value(const TagList& tags, std::string_view key) {
  for (const auto& [k, v] : tags) {
    if (k == key) return std::string_view(v);
  }
  return std::nullopt;
}

std::vector<std::string_view> tag_values(const TagList& tags, std::string_view key) {
  std::vector<std::string_view> values;
  for (const auto& [k, v] : tags) {
    if (k == key) values.emplace_back(v);
  }
  return values;
}

std::optional<NumberPair> read_number_pair(const TagList& tags, std::string_view number_key,
                                           std::string_view total_key) {
  auto number_value = first_tag_value(tags, number_key);
  if (!number_value) return std::nullopt;
  auto number = parse_number(*number_value);
  if (!number) return std::nullopt;
  NumberPair pair{*number, 0};
  // A missing or unreadable total costs only the total: "5" with "abc" gives {5, 0}, while a bad
  // number has already returned none.
  if (auto total_value = first_tag_value(tags, total_key)) pair.total = parse_number(*total_value).value_or(0);
  return pair;
}

TagList rip_track_tags(const AlbumMeta& album, const TrackMeta& track) {
  TagList tags;
  // Every pair goes through this check, so the lines below can pass empty texts without creating
  // empty tags.
  auto add = [&](std::string_view key, std::string_view value) {
    if (!value.empty()) tags.emplace_back(std::string(key), std::string(value));
  };
  auto add_optional = [&](std::string_view key, const std::optional<std::string>& value) {
    if (value) add(key, *value);
  };
  add("TITLE", track.title);
  // A track without an artist of its own takes the album's, so ARTIST is missing only if both are
  // empty.
  add("ARTIST", track.artist.empty() ? album.artist : track.artist);
  add("ALBUM", album.title);
  add("ALBUMARTIST", album.artist);
  add("TRACKNUMBER", fmt::format("{}", track.number));
  add("TRACKTOTAL", fmt::format("{}", album.tracks.size()));
  add("DISCNUMBER", fmt::format("{}", album.discNumber));
  add("DISCTOTAL", fmt::format("{}", album.discTotal));
  add("MEDIA", "CD");
  add("MUSICBRAINZ_DISCID", album.discId);
  add_optional("DATE", album.date);
  add_optional("ORIGINALDATE", album.originalDate);
  add_optional("GENRE", album.genre);
  add_optional("RELEASECOUNTRY", album.country);
  add_optional("LABEL", album.label);
  add_optional("CATALOGNUMBER", album.catalogNumber);
  add_optional("BARCODE", album.barcode);
  if (album.status) {
    std::string status = *album.status;
    // Lower-cases A to Z by hand, independent of the locale and leaving other bytes alone:
    // "Official" becomes "official".
    for (char& c : status) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    add("RELEASESTATUS", status);
  }
  add_optional("ALBUMARTISTSORT", album.artistSort);
  add_optional("DISCSUBTITLE", album.discTitle);
  add_optional("ISRC", track.isrc);
  add_optional("MUSICBRAINZ_ALBUMID", album.releaseId);
  add_optional("MUSICBRAINZ_RELEASEGROUPID", album.releaseGroupId);
  // The recording id goes under MUSICBRAINZ_TRACKID and the track id under
  // MUSICBRAINZ_RELEASETRACKID. build_id3_tag puts the first in the UFID frame and the second in a
  // TXXX frame, so the two must not be swapped.
  add_optional("MUSICBRAINZ_TRACKID", track.recordingId);
  add_optional("MUSICBRAINZ_RELEASETRACKID", track.trackId);
  // One pair per id; tag_values gathers them again for a single frame.
  for (const auto& id : album.artistIds) add("MUSICBRAINZ_ALBUMARTISTID", id);
  for (const auto& id : track.artistIds) add("MUSICBRAINZ_ARTISTID", id);
  return tags;
}

// The size counts the body without the frame's 10 header bytes. The id must be four characters,
// and the body shorter than syncsafe_limit.
void write_id3_frame(Bytes& buffer, std::string_view id, std::span<const std::uint8_t> body) {
  append_text(buffer, id);
  append_syncsafe(buffer, static_cast<std::uint32_t>(body.size()));
  append_u16_be(buffer, 0);
  append_bytes(buffer, body);
}

// The encoding byte counts towards the size: "Hello" gives a body of 6 bytes and a frame of 16.
void write_id3_text_frame(Bytes& buffer, std::string_view id, std::string_view text) {
  Bytes body;
  body.reserve(text.size() + 1);
  append_u8(body, 0x03);
  append_text(body, text);
  write_id3_frame(buffer, id, body);
}

Bytes build_id3_tag(const TagList& tags, const std::optional<Cover>& cover) {
  Bytes frames;
  for (const auto& row : text_frames) {
    if (auto value = first_tag_value(tags, row.key)) write_id3_text_frame(frames, row.name, *value);
  }
  if (auto track = read_number_pair(tags, "TRACKNUMBER", "TRACKTOTAL")) {
    write_id3_text_frame(frames, "TRCK", number_text(*track));
  }
  if (auto disc = read_number_pair(tags, "DISCNUMBER", "DISCTOTAL")) {
    write_id3_text_frame(frames, "TPOS", number_text(*disc));
  }
  // A UFID body is owner, zero byte, id, with no encoding byte in front.
  if (auto recording = first_tag_value(tags, "MUSICBRAINZ_TRACKID")) {
    Bytes body;
    append_text(body, ufid_owner);
    append_u8(body, 0);
    append_text(body, *recording);
    write_id3_frame(frames, "UFID", body);
  }
  for (const auto& row : user_text_frames) {
    auto values = tag_values(tags, row.key);
    if (values.empty()) continue;
    Bytes body;
    append_u8(body, 0x03);
    append_text(body, row.name);
    append_u8(body, 0);
    // Two ids A and B give A, zero, B, with no zero after the last.
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) append_u8(body, 0);  // the ID3v2.4 separator of several values
      append_text(body, values[i]);
    }
    write_id3_frame(frames, "TXXX", body);
  }
  if (cover) {
    // Encoding byte, type text and its zero, picture kind, zero of the empty description, then the
    // picture. "image/jpeg" with 1000 bytes of data makes 1 + 10 + 1 + 1 + 1 + 1000 = 1014.
    std::size_t body_size = 1 + cover->mime.size() + 1 + 1 + 1 + cover->data.size();
    // A size field that cannot hold its length would make every reader lose the rest of the tag.
    if (body_size >= syncsafe_limit || frames.size() + 10 + body_size >= syncsafe_limit) {
      std::fprintf(stderr, "ripper: the cover (%zu bytes) is too large for the ID3 tag and was left out\n",
                   cover->data.size());
    } else {
      Bytes body;
      body.reserve(body_size);
      append_u8(body, 0x03);
      append_text(body, cover->mime);
      append_u8(body, 0);
      append_u8(body, 0x03);  // front cover
      append_u8(body, 0);     // empty description
      append_bytes(body, cover->data);
      write_id3_frame(frames, "APIC", body);
    }
  }
  Bytes tag;
  tag.reserve(10 + frames.size());
  append_text(tag, "ID3");
  // Major version 4, revision 0, no flags.
  append_u8(tag, 0x04);
  append_u8(tag, 0x00);
  append_u8(tag, 0x00);
  // The size leaves out these 10 header bytes; without any frame it is 0 and the tag is the header
  // alone.
  append_syncsafe(tag, static_cast<std::uint32_t>(frames.size()));
  append_bytes(tag, frames);
  return tag;
}

}  // namespace sonvella::ripper
