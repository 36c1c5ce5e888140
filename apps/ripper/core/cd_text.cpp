/*
 * Reads a disc's CD-Text and media catalog number from raw drive replies. The two read functions
 * ask the drive and pass its reply to the parsers, which need no drive. Titles and performers are
 * collected in separate passes over the same packs, with track 0 standing for the album. A failed
 * drive read gives the same empty answer as a disc without the data.
 */
#include "apps/ripper/core/cd_text.h"

#include <algorithm>
#include <utility>

#include "apps/ripper/core/drive/cd_drive.h"
#include "common/text.h"

namespace sonvella::ripper {
namespace {

constexpr std::uint8_t kTitle = 0x80;
constexpr std::uint8_t kPerformer = 0x81;
constexpr std::size_t kPackBytes = 18;

std::string latin1_to_utf8(std::string_view bytes) {
  std::u32string code_points(bytes.begin(), bytes.end());
  // Where char is signed, the copy above turns bytes from 0x80 up into huge code points. Writing
  // them again as unsigned makes 0xE9 the code point U+00E9.
  for (std::size_t i = 0; i < bytes.size(); ++i) code_points[i] = static_cast<unsigned char>(bytes[i]);
  return encode_utf8(code_points);
}

// One pass over the packs of one type: the texts by track number.
std::map<std::uint8_t, std::string> read_pass(std::span<const std::uint8_t> packs, std::uint8_t type) {
  std::map<std::uint8_t, std::string> texts;
  std::string buffer;
  std::uint8_t track = 0;
  std::string previous;
  for (std::size_t at = 0; at + kPackBytes <= packs.size(); at += kPackBytes) {
    const auto pack = packs.subspan(at, kPackBytes);
    if (pack[0] != type || pack[3] >= 0x10) continue;
    // A text may run on into the next pack, so the track number is taken only when no text is
    // pending.
    if (buffer.empty()) track = pack[1] & 0x7F;
    const auto text = pack.subspan(4, 12);
    const bool all_zero = std::all_of(text.begin(), text.end(), [](std::uint8_t b) { return b == 0; });
    for (const std::uint8_t byte : text) {
      if (byte != 0) {
        buffer += static_cast<char>(byte);
        continue;
      }
      if (buffer.empty() && all_zero) break;  // a padding pack
      std::string value = latin1_to_utf8(buffer);
      // A lone tab repeats the text before it. It has to be tested before trimming, which would
      // remove it.
      if (value == "\t") value = previous;
      value = std::string(trim_unicode_space(value));
      if (!value.empty()) texts[track] = value;
      previous = std::move(value);
      buffer.clear();
      // One pack can end several short texts, each belonging to the next track.
      if (track < 255) ++track;
    }
  }
  return texts;
}

}  // namespace

std::optional<CdText> parse_cd_text(std::span<const std::uint8_t> reply) {
  if (reply.size() < 4 + kPackBytes) return std::nullopt;
  const auto packs = reply.subspan(4);
  CdText text;
  for (auto& [track, title] : read_pass(packs, kTitle)) {
    if (track == 0) text.album_title = std::move(title);
    else text.titles.emplace(track, std::move(title));
  }
  for (auto& [track, performer] : read_pass(packs, kPerformer)) {
    if (track == 0) text.album_performer = std::move(performer);
    else text.performers.emplace(track, std::move(performer));
  }
  // Performers alone don't count: without an album or track title the answer is none.
  if (!text.album_title && text.titles.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> parse_media_catalog_number(std::span<const std::uint8_t> reply) {
  // 22 bytes are the 9 before the number plus its 13 characters; the top bit of byte 8 marks the
  // number as present.
  if (reply.size() < 22 || !(reply[8] & 0x80)) return std::nullopt;
  std::string number = encode_utf8(decode_utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(reply.data()) + 9, 13)));
  while (!number.empty() && number.back() == '\0') number.pop_back();
  // Trailing zero bytes were removed above, so a shorter number fails here.
  if (number.size() != 13) return std::nullopt;
  bool not_all_zero = false;
  for (const char c : number) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return std::nullopt;
    if (c != '0') not_all_zero = true;
  }
  if (!not_all_zero) return std::nullopt;
  return number;
}

std::optional<CdText> read_cd_text(CdDrive& drive) {
  auto reply = drive.read_toc_raw(5, false);
  if (!reply) return std::nullopt;
  return parse_cd_text(*reply);
}

std::optional<std::string> read_media_catalog_number(CdDrive& drive) {
  auto reply = drive.read_subchannel_raw(2, 0);
  if (!reply) return std::nullopt;
  return parse_media_catalog_number(*reply);
}

}  // namespace sonvella::ripper
