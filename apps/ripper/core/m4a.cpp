/*
 * Serialises one 44.1 kHz stereo track into MP4 bytes from the inside out: helpers fill a body,
 * and write_box puts size and type in front, so a parent is made after its children are complete.
 * build_moov nests the headers, the sample tables and the item list. write_m4a runs it twice,
 * first to learn its size and then with the real position of the audio, which follows it in the
 * file.
 */
#include "apps/ripper/core/m4a.h"

#include <array>

#include "apps/ripper/core/large_buffer.h"

namespace sonvella::ripper {
namespace {

// Used for both the movie and the media header, so one duration value serves mvhd, tkhd and mdhd
// without conversion.
constexpr std::uint32_t time_scale = 44100;
constexpr std::array<std::uint32_t, 9> unity_matrix = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void append_zeros(Bytes& out, std::size_t count) { out.insert(out.end(), count, 0); }
void append_matrix(Bytes& out) {
  for (auto value : unity_matrix) append_u32_be(out, value);
}

// Adds up the sizes first so that the result is allocated once. The parts are views, often of
// temporaries that live until the calling expression ends, so the bytes are copied out here.
Bytes join(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes out;
  std::size_t size = 0;
  for (auto part : parts) size += part.size();
  out.reserve(size);
  for (auto part : parts) append_bytes(out, part);
  return out;
}

Bytes mvhd(std::uint32_t duration) {
  Bytes body;
  append_u32_be(body, 0);
  append_u32_be(body, 0);
  append_u32_be(body, time_scale);
  append_u32_be(body, duration);
  // Normal speed as 16.16 fixed point, followed by full volume as 8.8.
  append_u32_be(body, 0x00010000);
  append_u16_be(body, 0x0100);
  append_zeros(body, 10);
  append_matrix(body);
  append_zeros(body, 24);
  // The next free track number, one above the 1 that tkhd gives the only track.
  append_u32_be(body, 2);
  return write_full_box("mvhd", 0, body);
}

Bytes tkhd(std::uint32_t duration) {
  Bytes body;
  append_u32_be(body, 0);
  append_u32_be(body, 0);
  append_u32_be(body, 1);
  append_u32_be(body, 0);
  append_u32_be(body, duration);
  append_zeros(body, 8);
  append_u16_be(body, 0);
  append_u16_be(body, 0);
  append_u16_be(body, 0x0100);
  append_u16_be(body, 0);
  append_matrix(body);
  append_u32_be(body, 0);
  append_u32_be(body, 0);
  // Flags 7 = 1 + 2 + 4: track enabled, used in the movie and used in the preview.
  return write_full_box("tkhd", 7, body);
}

Bytes mdhd(std::uint32_t duration) {
  Bytes body;
  append_u32_be(body, 0);
  append_u32_be(body, 0);
  append_u32_be(body, time_scale);
  append_u32_be(body, duration);
  // Three letters of five bits, each less 0x60: 21, 14 and 4 give (21 << 10) + (14 << 5) + 4 =
  // 0x55C4.
  append_u16_be(body, 0x55C4);  // "und"
  append_u16_be(body, 0);
  return write_full_box("mdhd", 0, body);
}

Bytes sound_handler() {
  Bytes body;
  append_u32_be(body, 0);
  append_text(body, "soun");
  append_zeros(body, 12);
  append_text(body, "SoundHandler");
  append_u8(body, 0);
  return write_full_box("hdlr", 0, body);
}

Bytes metadata_handler() {
  Bytes body;
  append_u32_be(body, 0);
  append_text(body, "mdir");
  // Fills the first of the three words that sound_handler leaves zero, so only 8 zero bytes follow
  // instead of 12.
  append_text(body, "appl");
  append_zeros(body, 8);
  append_u8(body, 0);
  return write_full_box("hdlr", 0, body);
}

Bytes smhd() {
  Bytes body;
  append_u16_be(body, 0);
  append_u16_be(body, 0);
  return write_full_box("smhd", 0, body);
}

Bytes dinf() {
  Bytes dref_body;
  append_u32_be(dref_body, 1);
  // Flag 1 says that the media is in this same file, so the entry carries no address.
  append_bytes(dref_body, write_full_box("url ", 1, {}));
  return write_box("dinf", write_full_box("dref", 0, dref_body));
}

// Treats all frames as one chunk, which is why stsc has a single row and stco a single offset.
// Readers find a frame by adding the stsz sizes before it to chunk_offset, so the order of frames
// here must match the order in mdat.
Bytes stbl(const M4aTrack& track, std::uint32_t chunk_offset) {
  Bytes entry;
  append_zeros(entry, 6);
  // Index of the data reference, counted from 1: the single entry written by dinf.
  append_u16_be(entry, 1);
  append_zeros(entry, 8);
  append_u16_be(entry, 2);
  append_u16_be(entry, 16);
  append_u16_be(entry, 0);
  append_u16_be(entry, 0);
  // 44100 is 0xAC44, held in the upper half of a 16.16 number.
  append_u32_be(entry, 0xAC440000);
  append_bytes(entry, track.entry_boxes);
  Bytes stsd;
  append_u32_be(stsd, 1);
  append_bytes(stsd, write_box(track.entry_type, entry));

  Bytes stts;
  // The run counts should add up to the number of frames, as each frame takes its length in time
  // from this table.
  append_u32_be(stts, static_cast<std::uint32_t>(track.runs.size()));
  for (auto run : track.runs) {
    append_u32_be(stts, run.count);
    append_u32_be(stts, run.delta);
  }
  const auto frame_count = static_cast<std::uint32_t>(track.frames.size());
  Bytes stsc;
  append_u32_be(stsc, 1);
  append_u32_be(stsc, 1);
  append_u32_be(stsc, frame_count);
  append_u32_be(stsc, 1);
  Bytes stsz;
  stsz.reserve(8 + track.frames.size() * 4);
  // A common sample size of 0 means that sizes differ and one entry per frame follows.
  append_u32_be(stsz, 0);
  append_u32_be(stsz, frame_count);
  for (const auto& frame : track.frames) append_u32_be(stsz, static_cast<std::uint32_t>(frame.size()));
  Bytes stco;
  append_u32_be(stco, 1);
  append_u32_be(stco, chunk_offset);
  return write_box("stbl", join({write_full_box("stsd", 0, stsd), write_full_box("stts", 0, stts),
                                 write_full_box("stsc", 0, stsc), write_full_box("stsz", 0, stsz),
                                 write_full_box("stco", 0, stco)}));
}

struct KeyName {
  std::string_view key;
  std::string_view name;
};

// Some literals are split because a hex escape takes in every hex digit that follows: without the
// gap, the A of ART would join \xA9.
constexpr std::array<KeyName, 7> text_items = {{
    {"TITLE", "\xA9nam"},
    {"ARTIST", "\xA9" "ART"},
    {"ALBUM", "\xA9" "alb"},
    {"ALBUMARTIST", "aART"},
    {"DATE", "\xA9" "day"},
    {"GENRE", "\xA9gen"},
    {"ALBUMARTISTSORT", "soaa"},
}};

// Keys that may hold several values; item_list writes one atom for each value, under the name on
// the right.
constexpr std::array<KeyName, 10> freeform_lists = {{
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

constexpr std::array<std::string_view, 4> freeform_singles = {"ISRC", "LABEL", "MEDIA", "ORIGINALDATE"};

// A tag that is absent leaves no item, so the list holds only what was given. Type code 1 marks
// UTF-8 text, and 0 marks the binary number pairs.
Bytes item_list(const M4aTrack& track, const TagList& tags, const std::optional<Cover>& cover) {
  Bytes items;
  for (const auto& row : text_items) {
    if (auto value = first_tag_value(tags, row.key)) append_bytes(items, write_ilst_item(row.name, 1, as_bytes(*value)));
  }
  // Track 3 of 12 becomes 00 00 00 03 00 0C 00 00; the disc item below has the same layout without
  // the last two bytes.
  if (auto track_number = read_number_pair(tags, "TRACKNUMBER", "TRACKTOTAL")) {
    Bytes value;
    append_u16_be(value, 0);
    append_u16_be(value, track_number->number);
    append_u16_be(value, track_number->total);
    append_u16_be(value, 0);
    append_bytes(items, write_ilst_item("trkn", 0, value));
  }
  if (auto disc = read_number_pair(tags, "DISCNUMBER", "DISCTOTAL")) {
    Bytes value;
    append_u16_be(value, 0);
    append_u16_be(value, disc->number);
    append_u16_be(value, disc->total);
    append_bytes(items, write_ilst_item("disk", 0, value));
  }
  if (auto recording = first_tag_value(tags, "MUSICBRAINZ_TRACKID")) {
    append_bytes(items, write_freeform_atom("MusicBrainz Track Id", *recording));
  }
  for (const auto& row : freeform_lists) {
    for (auto value : tag_values(tags, row.key)) append_bytes(items, write_freeform_atom(row.name, value));
  }
  for (auto key : freeform_singles) {
    if (auto value = first_tag_value(tags, key)) append_bytes(items, write_freeform_atom(key, *value));
  }
  // 14 marks PNG and 13 JPEG; a cover with any other mime text is labelled 13.
  if (cover) append_bytes(items, write_ilst_item("covr", cover->mime == "image/png" ? 14 : 13, cover->data));
  for (const auto& item : track.extra_items) append_bytes(items, item);
  return write_box("ilst", items);
}

Bytes ftyp() {
  Bytes body;
  append_text(body, "M4A ");
  append_u32_be(body, 0);
  // Compatible brands of four characters each, so the space after M4A is part of the first one.
  append_text(body, "M4A mp42isom");
  return write_box("ftyp", body);
}

}  // namespace

// The size counts its own 8 header bytes, so an empty payload gives 8. type must be exactly four
// bytes long, or the size and the payload position no longer agree.
Bytes write_box(std::string_view type, std::span<const std::uint8_t> payload) {
  Bytes out;
  out.reserve(8 + payload.size());
  append_u32_be(out, static_cast<std::uint32_t>(payload.size() + 8));
  append_text(out, type);
  append_bytes(out, payload);
  return out;
}

Bytes write_full_box(std::string_view type, std::uint8_t flags, std::span<const std::uint8_t> body) {
  Bytes payload;
  payload.reserve(4 + body.size());
  append_u24_be(payload, 0);
  append_u8(payload, flags);
  append_bytes(payload, body);
  return write_box(type, payload);
}

Bytes write_ilst_item(std::string_view code, std::uint32_t type_code, std::span<const std::uint8_t> value) {
  Bytes data;
  data.reserve(8 + value.size());
  // Keeps the top byte zero, as the type code has only the lower 24 bits of this word.
  append_u32_be(data, type_code & 0xFFFFFF);
  append_u32_be(data, 0);
  append_bytes(data, value);
  return write_box(code, write_box("data", data));
}

Bytes write_freeform_atom(std::string_view name, std::string_view value) {
  Bytes data;
  append_u32_be(data, 1);
  append_u32_be(data, 0);
  append_text(data, value);
  // mean and name are full boxes, but data is a plain one because its body already starts with the
  // type code word.
  return write_box("----", join({write_full_box("mean", 0, as_bytes("com.apple.iTunes")),
                                 write_full_box("name", 0, as_bytes(name)), write_box("data", data)}));
}

Bytes build_moov(const M4aTrack& track, const TagList& tags, const std::optional<Cover>& cover,
                 std::uint32_t chunk_offset) {
  Bytes minf = write_box("minf", join({smhd(), dinf(), stbl(track, chunk_offset)}));
  Bytes mdia = write_box("mdia", join({mdhd(track.duration), sound_handler(), minf}));
  Bytes trak = write_box("trak", join({tkhd(track.duration), mdia}));
  Bytes meta = write_full_box("meta", 0, join({metadata_handler(), item_list(track, tags, cover)}));
  Bytes udta = write_box("udta", meta);
  return write_box("moov", join({mvhd(track.duration), trak, udta}));
}

Bytes write_m4a(const M4aTrack& track, const TagList& tags, const std::optional<Cover>& cover) {
  Bytes type = ftyp();
  // The offset is a fixed four-byte field, so a placeholder of 0 gives the same size as the final
  // value.
  const auto moov_size = build_moov(track, tags, cover, 0).size();
  // The 8 skips the mdat header, so the offset lands on the first frame: ftyp is 28 bytes, and
  // with a moov of 1000 the offset is 28 + 1000 + 8 = 1036.
  const auto chunk_offset = static_cast<std::uint32_t>(type.size() + moov_size + 8);
  Bytes moov = build_moov(track, tags, cover, chunk_offset);
  std::size_t media_size = 0;
  for (const auto& frame : track.frames) media_size += frame.size();
  Bytes file;
  // Reserves the exact final size before the first append, so the buffer does not grow and copy
  // itself while the frames go in.
  reserve_large(file, type.size() + moov.size() + 8 + media_size);
  append_bytes(file, type);
  append_bytes(file, moov);
  append_u32_be(file, static_cast<std::uint32_t>(media_size + 8));
  append_text(file, "mdat");
  for (const auto& frame : track.frames) append_bytes(file, frame);
  return file;
}

}  // namespace sonvella::ripper
