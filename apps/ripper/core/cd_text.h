// The names a disc carries itself: its CD-TEXT (album and track titles and performers, block 0,
// single-byte text) and its media catalog number. Reading never fails: what can't be read is absent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace sonvella::ripper {

class CdDrive;

// No text is empty or has white space at either end. Exists only with an album title or a track title.
struct CdText {
  std::optional<std::string> album_title;
  std::optional<std::string> album_performer;
  std::map<std::uint8_t, std::string> titles;      // by track number, 1 to 255
  std::map<std::uint8_t, std::string> performers;  // by track number
  bool operator==(const CdText&) const = default;
};

// The CD-TEXT of a READ TOC format 5 reply (4-byte header, 18-byte packs; TITLE and PERFORMER
// packs of block 0, text as ISO 8859-1 turned into UTF-8, a lone TAB repeating the previous text;
// CRCs not checked). Pure.
std::optional<CdText> parse_cd_text(std::span<const std::uint8_t> reply);

// 13 ASCII letters and digits, not all "0", from a READ SUB-CHANNEL format 2 reply whose valid
// bit is set. Pure.
std::optional<std::string> parse_media_catalog_number(std::span<const std::uint8_t> reply);

// The drive's CD-TEXT (READ TOC format 5) and catalog number (READ SUB-CHANNEL format 2); a
// refused request gives none. On the thread that holds the drive.
std::optional<CdText> read_cd_text(CdDrive& drive);
std::optional<std::string> read_media_catalog_number(CdDrive& drive);

}  // namespace sonvella::ripper
