// The records of a MusicBrainz disc-id answer and their one reader: the JSON text is read in one
// pass straight into the records (unlisted members skipped without being built, to any depth),
// all or nothing. Records are plain values owned by their parent.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonvella::ripper {

struct Artist {
  std::string id;
  std::optional<std::string> sort_name;
};

struct Credit {
  std::string name;
  std::string joinphrase;
  Artist artist;
};

struct Label {
  std::string name;
};

struct LabelInfo {
  std::optional<std::string> catalog_number;
  std::optional<Label> label;
};

struct Genre {
  std::string name;
  std::uint32_t count = 0;
};

struct Recording {
  std::string id;
  std::vector<std::string> isrcs;
};

struct MbTrack {
  std::string id;
  std::string title;
  std::vector<Credit> artist_credit;
  std::optional<Recording> recording;
};

struct Disc {
  std::string id;
};

struct Medium {
  std::optional<std::uint32_t> position;
  std::optional<std::string> title;
  std::optional<std::string> format;
  std::vector<Disc> discs;
  std::vector<MbTrack> tracks;
};

struct ReleaseGroup {
  std::string id;
  std::optional<std::string> first_release_date;
  std::vector<Genre> genres;
};

struct CoverArt {
  bool front = false;
};

struct Release {
  std::string id;
  std::string title;
  std::optional<std::string> status;
  std::optional<std::string> date;
  std::optional<std::string> country;
  std::optional<std::string> barcode;
  std::vector<Credit> artist_credit;
  std::vector<LabelInfo> label_info;
  std::optional<ReleaseGroup> release_group;
  std::vector<Medium> media;
  std::optional<CoverArt> cover_art_archive;
  std::vector<Genre> genres;
};

struct DiscResponse {
  std::vector<Release> releases;
};

// Reads the whole answer (one JSON value, white space around it). Pure; any thread. Failure: what
// went wrong and where, ending in "at line L column C": a missing or duplicate member by its JSON
// name ("missing field `id`", "duplicate field `title`"), a wrong type ("invalid type: null,
// expected a string"; a record is expected as "struct Release" and so on), a number out of range
// ("invalid value: integer `-1`, expected u32"), or the syntax fault.
std::expected<DiscResponse, std::string> read_disc_response(std::string_view body);

}  // namespace sonvella::ripper
