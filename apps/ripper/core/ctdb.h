// The CUETools database's answer: reading its rip records (`entry` elements) from the answer text, and
// the normalised table of contents with which only the entries holding the disc's audio are kept.
// Pure functions: a faulty answer gives fewer entries, never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonvella::ripper {

struct CtdbEntry {
  std::string id;
  std::uint32_t crc32 = 0;
  std::string toc;
  std::uint32_t confidence = 1;
  std::vector<std::uint32_t> trackcrcs;  // one per track; empty when the answer's list was faulty
  bool operator==(const CtdbEntry&) const = default;
};

// The entries of an answer, in document order. Reading stops at the first XML fault; an entry
// without id, toc or a valid crc32 is left out; an invalid confidence counts as 1; a trackcrcs list
// with any invalid piece is emptied, since dropping the piece would move later values onto the
// wrong tracks.
std::vector<CtdbEntry> parse_ctdb_xml(std::string_view answer);

// The audio track starts and the lead-out, each minus the first audio track's start; none when the
// text is not a CUETools TOC text.
std::optional<std::vector<std::int64_t>> split_ctdb_toc(std::string_view toc);

// The entries whose layout equals the disc's own TOC text, in order; for a disc whose data track
// follows its audio (an Enhanced CD) also those of the same audio track starts that end their audio
// where the disc's ends: listing the data track at the disc's data start, whatever their lead-out,
// or without a data track, their lead-out at that start less 11,400. None when the disc's text has
// no normalised form.
std::vector<CtdbEntry> entries_for_disc(const std::vector<CtdbEntry>& entries, std::string_view disc_toc);

}  // namespace sonvella::ripper
