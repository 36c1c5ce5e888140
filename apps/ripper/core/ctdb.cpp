#include "apps/ripper/core/ctdb.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>

#include "apps/ripper/core/drive/toc.h"
#include "apps/ripper/core/xml_pull.h"

namespace sonvella::ripper {
namespace {

// Decodes one UTF-8 character at `at`; answers the code point and its length (1 for a stray byte).
std::pair<char32_t, std::size_t> decode_utf8(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  if (length == 1 || at + length > text.size()) return {lead, 1};
  char32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return {lead, 1};
    code = (code << 6) | (next & 0x3F);
  }
  return {code, length};
}

// Characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Splits at runs of white space, dropping empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t piece_begin = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto [code, length] = decode_utf8(text, at);
    if (is_white_space(code)) {
      if (at > piece_begin) pieces.push_back(text.substr(piece_begin, at - piece_begin));
      piece_begin = at + length;
    }
    at += length;
  }
  if (text.size() > piece_begin) pieces.push_back(text.substr(piece_begin));
  return pieces;
}

std::string_view trim_white_space(std::string_view text) {
  const auto pieces = split_white_space(text);
  if (pieces.empty()) return {};
  const char* begin = pieces.front().data();
  const char* end = pieces.back().data() + pieces.back().size();
  return {begin, static_cast<std::size_t>(end - begin)};
}

// An optional single '+' and then only digits of the base, the value within 32 bits.
std::optional<std::uint32_t> parse_unsigned32(std::string_view text, int base) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    const bool digit = (c >= '0' && c <= '9') ||
                       (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!digit) return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An optional single '+' and then only decimal digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_address(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<CtdbEntry> entry_from_attributes(const std::vector<XmlAttribute>& attributes) {
  std::map<std::string_view, std::string_view> table;
  for (const XmlAttribute& attribute : attributes) table[xml_local_name(attribute.name)] = attribute.value;
  auto value_of = [&table](std::string_view key) -> std::optional<std::string_view> {
    const auto found = table.find(key);
    if (found == table.end()) return std::nullopt;
    return found->second;
  };

  CtdbEntry entry;
  const auto id = value_of("id");
  if (!id) return std::nullopt;
  entry.id = std::string(*id);

  const auto crc_text = value_of("crc32");
  if (!crc_text) return std::nullopt;
  const auto crc = parse_unsigned32(trim_white_space(*crc_text), 16);
  if (!crc) return std::nullopt;
  entry.crc32 = *crc;

  const auto toc = value_of("toc");
  if (!toc) return std::nullopt;
  entry.toc = std::string(*toc);

  if (const auto confidence = value_of("confidence")) entry.confidence = parse_unsigned32(*confidence, 10).value_or(1);

  if (const auto crcs = value_of("trackcrcs")) {
    for (std::string_view piece : split_white_space(*crcs)) {
      const auto value = parse_unsigned32(piece, 16);
      if (!value) {
        entry.trackcrcs.clear();
        break;
      }
      entry.trackcrcs.push_back(*value);
    }
  }
  return entry;
}

}  // namespace

std::vector<CtdbEntry> parse_ctdb_xml(std::string_view answer) {
  std::vector<CtdbEntry> entries;
  XmlPullReader reader(answer);
  for (;;) {
    XmlEvent event = reader.next();
    if (event.kind == XmlEvent::Kind::error || event.kind == XmlEvent::Kind::finished) return entries;
    const bool tag = event.kind == XmlEvent::Kind::start || event.kind == XmlEvent::Kind::empty;
    if (!tag || xml_local_name(event.name) != "entry") continue;
    if (auto entry = entry_from_attributes(event.attributes)) entries.push_back(std::move(*entry));
  }
}

namespace {

// A TOC text read as places counted from the first audio track's start.
struct CtdbLayout {
  std::vector<std::int64_t> shape;  // the audio track starts, then the lead-out
  bool lists_data = false;
  // The first data track after the last audio track (an enhanced CD's), when its start reads.
  std::optional<std::int64_t> data_after_audio;
};

// Differences are taken in unsigned arithmetic so that far-apart addresses wrap instead of overflowing.
std::int64_t wrapping_minus(std::int64_t value, std::int64_t less) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(less));
}

std::optional<CtdbLayout> read_ctdb_layout(std::string_view toc) {
  std::vector<std::string_view> pieces;
  for (std::size_t begin = 0;;) {
    const std::size_t colon = toc.find(':', begin);
    pieces.push_back(toc.substr(begin, colon == std::string_view::npos ? std::string_view::npos : colon - begin));
    if (colon == std::string_view::npos) break;
    begin = colon + 1;
  }
  if (pieces.size() < 2) return std::nullopt;

  CtdbLayout layout;
  std::vector<std::int64_t> starts;
  std::string_view data_after_audio;  // the piece of the first data track after the audio so far
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (pieces[i].empty()) return std::nullopt;
    if (pieces[i].starts_with('-')) {  // a data track
      layout.lists_data = true;
      if (!starts.empty() && data_after_audio.empty()) data_after_audio = pieces[i];
      continue;
    }
    const auto start = parse_address(pieces[i]);
    if (!start) return std::nullopt;
    starts.push_back(*start);
    data_after_audio = {};
  }
  if (starts.empty()) return std::nullopt;

  std::string_view leadout_text = pieces.back();
  const bool negative = leadout_text.starts_with('-');
  if (negative) leadout_text.remove_prefix(1);
  if (negative && leadout_text.starts_with('+')) return std::nullopt;
  auto leadout = parse_address(leadout_text);
  if (!leadout) return std::nullopt;
  if (negative) *leadout = -*leadout;

  const std::int64_t first = starts.front();
  for (std::int64_t start : starts) layout.shape.push_back(wrapping_minus(start, first));
  layout.shape.push_back(wrapping_minus(*leadout, first));
  if (!data_after_audio.empty())
    if (const auto data = parse_address(data_after_audio.substr(1)))
      layout.data_after_audio = wrapping_minus(*data, first);
  return layout;
}

// Whether an entry holds the disc's audio. Beyond an equal layout, the database keeps an enhanced
// CD's rips also under the audio-only form, whose lead-out is where the audio ends (the data track's
// start less the gap between sessions), and under forms that list the data track but end it
// elsewhere: the same audio either way.
bool entry_fits(const CtdbLayout& disc, const CtdbLayout& entry) {
  if (entry.shape == disc.shape) return true;
  if (!disc.data_after_audio || entry.shape.size() != disc.shape.size()) return false;
  if (!std::equal(entry.shape.begin(), entry.shape.end() - 1, disc.shape.begin())) return false;
  if (entry.data_after_audio) return *entry.data_after_audio == *disc.data_after_audio;
  return !entry.lists_data && entry.shape.back() == wrapping_minus(*disc.data_after_audio, kSessionGapSectors);
}

}  // namespace

std::optional<std::vector<std::int64_t>> split_ctdb_toc(std::string_view toc) {
  auto layout = read_ctdb_layout(toc);
  if (!layout) return std::nullopt;
  return std::move(layout->shape);
}

std::vector<CtdbEntry> entries_for_disc(const std::vector<CtdbEntry>& entries, std::string_view disc_toc) {
  std::vector<CtdbEntry> kept;
  const auto disc = read_ctdb_layout(disc_toc);
  if (!disc) return kept;
  for (const CtdbEntry& entry : entries)
    if (const auto layout = read_ctdb_layout(entry.toc); layout && entry_fits(*disc, *layout)) kept.push_back(entry);
  return kept;
}

}  // namespace sonvella::ripper
