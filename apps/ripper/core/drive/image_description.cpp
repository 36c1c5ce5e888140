// The loader of disc descriptions (declared in image.h).
#include <charconv>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "apps/ripper/core/drive/image.h"
#include "common/json_integer.h"

namespace sonvella::ripper {
namespace {

using json = nlohmann::json;

// One pass of strings of one pack type, cut into 12-byte pack texts.
void append_packs(std::vector<std::uint8_t>& out, std::uint8_t type, const std::vector<std::string>& strings,
                  std::uint8_t& sequence) {
  // The three lists run in step, one entry per text byte, so a pack's header can be taken from the
  // entries at its first byte.
  std::vector<std::uint8_t> text;
  std::vector<std::uint8_t> owner;  // the track each text byte belongs to
  std::vector<std::uint8_t> offset;  // its position within its string
  for (std::size_t track = 0; track < strings.size(); ++track) {
    // Runs one past the end on purpose: the extra step writes the closing zero, so even an empty
    // string takes a byte and keeps its track's place.
    for (std::size_t i = 0; i <= strings[track].size(); ++i) {
      text.push_back(i < strings[track].size() ? static_cast<std::uint8_t>(strings[track][i]) : 0);
      owner.push_back(static_cast<std::uint8_t>(track));
      // Capped at 15 because the position has four bits and shares its byte with the block number;
      // a larger value would spill into that.
      offset.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(i, 15)));
    }
  }
  // Fills up the last pack: "AB" and "C" make 5 bytes with their zeros, and 7 more complete it.
  while (text.size() % 12 != 0) {
    text.push_back(0);
    owner.push_back(owner.empty() ? 0 : owner.back());
    offset.push_back(0);
  }
  // Each pack takes 18 bytes: 4 of header, 12 of text and 2 of CRC. A 13-letter title needs two
  // packs, the second with position 12. The sequence number is the caller's, so it runs on from
  // one pack type to the next.
  for (std::size_t at = 0; at < text.size(); at += 12) {
    out.push_back(type);
    out.push_back(owner[at]);
    out.push_back(sequence++);
    out.push_back(offset[at]);
    out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(at), text.begin() + static_cast<std::ptrdiff_t>(at + 12));
    out.push_back(0);
    out.push_back(0);
  }
}

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  int high = -1;
  for (const char c : hex) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    // Anything but a hex digit is passed over, even between the two digits of a byte, so "80 00"
    // and "8000" read the same.
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  return bytes;
}

// The READ SUB-CHANNEL format 2 reply: header, format, the valid bit and 13 characters.
std::vector<std::uint8_t> catalog_reply(const std::string& number, bool valid) {
  std::vector<std::uint8_t> reply(24, 0);
  // The length of what follows the 4-byte header: 24 - 4 = 20.
  reply[3] = 20;
  reply[4] = 2;
  reply[8] = valid ? 0x80 : 0x00;
  // The limit of 15 is the room left from byte 9 to byte 23; 13 characters end at byte 21.
  for (std::size_t i = 0; i < number.size() && i < 15; ++i) reply[9 + i] = static_cast<std::uint8_t>(number[i]);
  return reply;
}

}  // namespace

std::vector<std::uint8_t> encode_cd_text(const std::vector<std::string>& titles,
                                         const std::vector<std::string>& performers) {
  // The header's place is kept free and its length filled in last, once the packs are known.
  std::vector<std::uint8_t> reply(4, 0);
  std::uint8_t sequence = 0;
  if (!titles.empty()) append_packs(reply, 0x80, titles, sequence);
  if (!performers.empty()) append_packs(reply, 0x81, performers, sequence);
  // The length field doesn't count its own two bytes: one pack makes a reply of 22 bytes and a
  // length of 20.
  const std::size_t length = reply.size() - 2;
  reply[0] = static_cast<std::uint8_t>(length >> 8);
  reply[1] = static_cast<std::uint8_t>(length);
  return reply;
}

std::expected<DiscDescription, std::string> load_disc_description(const std::filesystem::path& file, bool with_audio) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return std::unexpected("The disc description " + file.string() + " can't be read");
  std::stringstream text;
  text << stream.rdbuf();
  // With exceptions off, bad JSON gives a discarded value, which isn't an object and so fails the
  // next check.
  const json description = json::parse(text.str(), nullptr, false);
  if (!description.is_object() || !description.contains("tracks") || !description["tracks"].is_array())
    return std::unexpected("The disc description " + file.string() + " isn't a disc");
  // Members of the wrong type make the JSON library throw; the catch at the end turns that into
  // the one failure sentence.
  try {
    DiscImageBuilder builder;
    builder.audio(with_audio);
    for (const auto& track : description["tracks"]) {
      ImageTrack image_track;
      // A track without a length gets 75 sectors, one second of audio.
      image_track.sectors = json_integer_member(track, "sectors", std::int64_t{75});
      image_track.session = json_integer_member(track, "session", std::uint8_t{1});
      image_track.audio = track.value("audio", true);
      image_track.preEmphasis = track.value("preEmphasis", false);
      if (track.contains("seed")) image_track.sound = {.kind = SoundKind::noise, .seed = json_integer_member(track, "seed", std::uint64_t{0})};
      else image_track.sound = {.kind = SoundKind::silence};
      builder.track(image_track);
    }
    DiscDescription disc;
    disc.image = builder.build();
    // The raw bytes win when both forms are given.
    if (description.contains("cdTextHex")) {
      disc.image.cd_text = from_hex(description["cdTextHex"].get<std::string>());
    } else if (description.contains("cdText")) {
      const auto& names = description["cdText"];
      // Index 0 is the album and index n is track n, the numbers encode_cd_text writes into the
      // packs.
      std::vector<std::string> titles{names.value("albumTitle", std::string())};
      std::vector<std::string> performers{names.value("albumPerformer", std::string())};
      for (const auto& title : names.value("titles", json::array())) titles.push_back(title.get<std::string>());
      for (const auto& performer : names.value("performers", json::array())) performers.push_back(performer.get<std::string>());
      // A lone empty album entry means no names were given. With track titles present an empty
      // album stays, since dropping it would move each title to the track before.
      if (titles.size() == 1 && titles.front().empty()) titles.clear();
      if (performers.size() == 1 && performers.front().empty()) performers.clear();
      disc.image.cd_text = encode_cd_text(titles, performers);
    }
    if (description.contains("catalogNumber"))
      disc.options.subchannel[2] =
          catalog_reply(description["catalogNumber"].get<std::string>(), description.value("catalogValid", true));
    disc.options.readOffset = json_integer_member(description, "readOffset", std::int32_t{0});
    disc.options.sectorDelay = std::chrono::microseconds(json_integer_member(description, "sectorMicros", std::int64_t{0}));
    // A kind other than "short" counts as an error, and a later entry for the same sector replaces
    // the earlier one.
    for (const auto& fault : description.value("faults", json::array()))
      disc.options.faults[json_integer_or_throw<std::int64_t>(fault.at("sector"), "sector")] = {
          .kind = fault.value("kind", std::string("error")) == "short" ? SectorFault::short_read : SectorFault::error,
          .times = json_integer_member(fault, "times", -1)};
    // Kept in a variable: items() of a temporary would outlive the value it walks.
    const json jitter = description.value("jitter", json::object());
    for (const auto& [sector_text, variants] : jitter.items()) {
      // A key that isn't a sector number refuses the description like any other bad member.
      std::int64_t sector = 0;
      const char* end = sector_text.data() + sector_text.size();
      // Both checks are needed: "12x" reads as 12 without an error, and only the end pointer shows
      // that something is left over.
      if (const auto read = std::from_chars(sector_text.data(), end, sector); read.ec != std::errc() || read.ptr != end)
        return std::unexpected("The disc description " + file.string() + " isn't a disc");
      if (!variants.is_array()) return std::unexpected("The disc description " + file.string() + " isn't a disc");
      auto& bytes = disc.options.jitter[sector];
      for (const auto& variant : variants) bytes.push_back(json_integer_or_throw<std::uint8_t>(variant, "a jitter variant"));
    }
    // Only the file's stem counts, so descriptions of the same name in two folders share one tray.
    const std::string id = "image:" + file.stem().string();
    // Comes after the members above, so a description refused by then leaves no tray behind. On a
    // reload the tray keeps its present state, whatever "tray" says.
    disc.options.tray = image_tray(id, description.value("tray", std::string("closed")) == "open");
    if (description.contains("log")) disc.options.tray->set_log(description["log"].get<std::string>());
    const bool open_tray = disc.options.tray->is_open();
    // With no table of contents, a drive opened from this description can't read it even if the
    // tray is closed later; load the file again for that.
    if (open_tray) disc.image.full_toc.clear();
    disc.drive = {.id = id,
                  .vendor = description.value("vendor", std::string("Sonvella")),
                  .product = description.value("product", std::string("Disc image")),
                  .revision = description.value("revision", std::string("1.0")),
                  .hasDisc = !open_tray};
    return disc;
  } catch (const json::exception&) {
    return std::unexpected("The disc description " + file.string() + " isn't a disc");
  }
}

std::expected<void, IoError> eject_image_drive(const DiscDescription& description) {
  if (!description.options.tray) return {};
  return description.options.tray->eject();
}

std::unique_ptr<ImageDrive> open_image_drive(const DiscDescription& description) {
  // Each handle gets its own image and scripts, so used-up faults start afresh with every opening.
  // The tray stays shared, as its pointer is what is copied.
  return std::make_unique<ImageDrive>(description.image, description.options, description.drive);
}

}  // namespace sonvella::ripper
