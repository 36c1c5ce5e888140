/*
 * Reads the service's JSON answer straight from a pull reader into record structs, without
 * building a tree. `read_disc_response` starts at the outer object, and the readers call one
 * another down the nesting, all advancing the same `JsonPullReader` and writing into records their
 * caller owns. In each, `read_members` walks the object and `Members` then checks for the required
 * fields. A fault is kept in the reader while false travels up through every level, so the message
 * returned at the top is the one recorded where reading stopped.
 */
#include "apps/ripper/core/musicbrainz_records.h"

#include <fmt/format.h>

#include <span>

#include "apps/ripper/core/json_pull.h"

namespace sonvella::ripper {
namespace {

// The members of one object: which listed ones were seen (a second one fails), and the check of
// the required ones, in declaration order, when the object closes.
class Members {
 public:
  // The reader is held by reference and the names as a view, so both must outlive this object.
  // Each JSON object needs a `Members` of its own, since the seen marks are never reset.
  Members(JsonPullReader& reader, std::span<const std::string_view> names) : reader_(reader), names_(names) {}

  // The index of `name` among the listed members, -1 for an unlisted one, -2 after a duplicate.
  int find(std::string_view name) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] != name) continue;
      // Bit `i` stands for name `i`: once "name" and "artist" of a credit are read, `seen_` is 1 +
      // 4 = 5. Only listed names are tracked, so a repeated unlisted one passes.
      if (seen_ & (1u << i)) {
        reader_.fail(fmt::format("duplicate field `{}`", name));
        return -2;
      }
      seen_ |= 1u << i;
      return static_cast<int>(i);
    }
    return -1;
  }

  // Takes positions in the name list and reports the first one not seen. An earlier fault is left
  // in place, so a broken value isn't reported as a missing field.
  bool require(std::initializer_list<int> required) {
    if (reader_.failed()) return false;
    for (const int index : required)
      if (!(seen_ & (1u << index))) return reader_.fail(fmt::format("missing field `{}`", names_[index]));
    return true;
  }

 private:
  JsonPullReader& reader_;
  std::span<const std::string_view> names_;
  // One bit per name limits a list to 32 names; the longest here, for a release, has 12.
  std::uint32_t seen_ = 0;
};

// Walks the members of the object at the reader, calling `member(index)` for each listed one and
// skipping the rest. Answers false on any fault.
template <class OnMember>
bool read_members(JsonPullReader& reader, Members& members, std::string_view type, OnMember member) {
  if (!reader.begin_object(type)) return false;
  std::string name;
  // The loop ends at the closing brace and on a fault alike, which is why `failed` is asked
  // afterwards.
  while (reader.next_member(name)) {
    const int index = members.find(name);
    if (index == -2) return false;
    // Whichever branch runs must consume exactly one value, or the next member name would be read
    // from the wrong place. `member` sees listed indices only, so the `default` cases below stand
    // for the last name of their list.
    if (!(index == -1 ? reader.skip_value() : member(index))) return false;
  }
  return !reader.failed();
}

// Null is consumed and leaves `out` unset, the same result as an absent member. An empty string is
// kept as a value here; `non_empty_trimmed` turns it into none later for the fields that pass
// through it.
bool read_optional_string(JsonPullReader& reader, std::optional<std::string>& out) {
  if (reader.peek() == JsonPullReader::Kind::null) return reader.skip_value();
  out.emplace();
  return reader.read_string(*out);
}

// Appends an element first and reads into it in place, so a failed read leaves a half-filled last
// element; the whole response is discarded in that case. A repeated member fails in
// `Members::find`, so one list is never filled twice.
template <class T, class ReadOne>
bool read_list(JsonPullReader& reader, std::vector<T>& out, ReadOne read_one) {
  if (!reader.begin_array()) return false;
  while (reader.next_element()) {
    out.emplace_back();
    if (!read_one(reader, out.back())) return false;
  }
  return !reader.failed();
}

// Gives the reader's member function the two-argument form that `read_list` calls.
bool read_string_element(JsonPullReader& reader, std::string& out) { return reader.read_string(out); }

// An artist needs an id, while the sort name may be absent or null.
bool read_artist(JsonPullReader& reader, Artist& out) {
  static constexpr std::string_view names[] = {"id", "sort-name"};
  Members members(reader, names);
  return read_members(reader, members, "struct Artist",
                      [&](int index) {
                        return index == 0 ? reader.read_string(out.id) : read_optional_string(reader, out.sort_name);
                      }) &&
         members.require({0});
}

// "joinphrase" may be absent, which leaves the field as `Credit` starts out, but unlike the
// optional strings it has no branch for null.
bool read_credit(JsonPullReader& reader, Credit& out) {
  static constexpr std::string_view names[] = {"name", "joinphrase", "artist"};
  Members members(reader, names);
  return read_members(reader, members, "struct Credit",
                      [&](int index) {
                        switch (index) {
                          case 0: return reader.read_string(out.name);
                          case 1: return reader.read_string(out.joinphrase);
                          default: return read_artist(reader, out.artist);
                        }
                      }) &&
         members.require({0, 2});
}

// The index is ignored because the list has a single name.
bool read_label(JsonPullReader& reader, Label& out) {
  static constexpr std::string_view names[] = {"name"};
  Members members(reader, names);
  return read_members(reader, members, "struct Label", [&](int) { return reader.read_string(out.name); }) &&
         members.require({0});
}

bool read_label_info(JsonPullReader& reader, LabelInfo& out) {
  static constexpr std::string_view names[] = {"catalog-number", "label"};
  Members members(reader, names);
  return read_members(reader, members, "struct LabelInfo",
                      [&](int index) {
                        if (index == 0) return read_optional_string(reader, out.catalog_number);
                        // Null has to be tested before `emplace`, or the entry would hold an empty
                        // label and `release_to_album` would stop at it when looking for the first
                        // label.
                        if (reader.peek() == JsonPullReader::Kind::null) return reader.skip_value();
                        return read_label(reader, out.label.emplace());
                      }) &&
         members.require({});
}

// Without a "count", the field keeps the value `Genre` starts with, and `pick_genre` compares
// that.
bool read_genre(JsonPullReader& reader, Genre& out) {
  static constexpr std::string_view names[] = {"name", "count"};
  Members members(reader, names);
  return read_members(reader, members, "struct Genre",
                      [&](int index) { return index == 0 ? reader.read_string(out.name) : reader.read_u32(out.count); }) &&
         members.require({0});
}

// The order of the codes matters, as `release_to_album` takes the first one.
bool read_recording(JsonPullReader& reader, Recording& out) {
  static constexpr std::string_view names[] = {"id", "isrcs"};
  Members members(reader, names);
  return read_members(reader, members, "struct Recording",
                      [&](int index) {
                        return index == 0 ? reader.read_string(out.id) : read_list(reader, out.isrcs, read_string_element);
                      }) &&
         members.require({0});
}

// A track without "artist-credit" is accepted with an empty list, which `release_to_album` takes
// as a sign to use the release's credit.
bool read_track(JsonPullReader& reader, MbTrack& out) {
  static constexpr std::string_view names[] = {"id", "title", "artist-credit", "recording"};
  Members members(reader, names);
  return read_members(reader, members, "struct MbTrack",
                      [&](int index) {
                        switch (index) {
                          case 0: return reader.read_string(out.id);
                          case 1: return reader.read_string(out.title);
                          case 2: return read_list(reader, out.artist_credit, read_credit);
                          default:
                            if (reader.peek() == JsonPullReader::Kind::null) return reader.skip_value();
                            return read_recording(reader, out.recording.emplace());
                        }
                      }) &&
         members.require({0, 1});
}

// The id read here is what decides between an exact and a close match.
bool read_disc(JsonPullReader& reader, Disc& out) {
  static constexpr std::string_view names[] = {"id"};
  Members members(reader, names);
  return read_members(reader, members, "struct Disc", [&](int) { return reader.read_string(out.id); }) &&
         members.require({0});
}

// Nothing is required of a medium. One without "tracks" reads as having none, so it can't fit a
// disc that has audio tracks.
bool read_medium(JsonPullReader& reader, Medium& out) {
  static constexpr std::string_view names[] = {"position", "title", "format", "discs", "tracks"};
  Members members(reader, names);
  return read_members(reader, members, "struct Medium",
                      [&](int index) {
                        switch (index) {
                          case 0:
                            // A null position stays unset, so the disc number falls back to the
                            // medium's place in the list.
                            if (reader.peek() == JsonPullReader::Kind::null) return reader.skip_value();
                            return reader.read_u32(out.position.emplace());
                          case 1: return read_optional_string(reader, out.title);
                          case 2: return read_optional_string(reader, out.format);
                          case 3: return read_list(reader, out.discs, read_disc);
                          default: return read_list(reader, out.tracks, read_track);
                        }
                      }) &&
         members.require({});
}

// The group itself is optional in a release, but one that is present must have an id, or the whole
// answer fails.
bool read_release_group(JsonPullReader& reader, ReleaseGroup& out) {
  static constexpr std::string_view names[] = {"id", "first-release-date", "genres"};
  Members members(reader, names);
  return read_members(reader, members, "struct ReleaseGroup",
                      [&](int index) {
                        switch (index) {
                          case 0: return reader.read_string(out.id);
                          case 1: return read_optional_string(reader, out.first_release_date);
                          default: return read_list(reader, out.genres, read_genre);
                        }
                      }) &&
         members.require({0});
}

// Without "front", the flag keeps the value `CoverArt` starts with.
bool read_cover_art(JsonPullReader& reader, CoverArt& out) {
  static constexpr std::string_view names[] = {"front"};
  Members members(reader, names);
  return read_members(reader, members, "struct CoverArt", [&](int) { return reader.read_bool(out.front); }) &&
         members.require({});
}

bool read_release(JsonPullReader& reader, Release& out) {
  // The case numbers below and the indices given to `require` are positions in this list. A name
  // put in the middle shifts all later ones, so "genres", served by `default` as 11, and every
  // case after the new name would need changing.
  static constexpr std::string_view names[] = {"id", "title", "status", "date", "country", "barcode", "artist-credit", "label-info",
                           "release-group", "media", "cover-art-archive", "genres"};
  Members members(reader, names);
  return read_members(reader, members, "struct Release",
                      [&](int index) {
                        switch (index) {
                          case 0: return reader.read_string(out.id);
                          case 1: return reader.read_string(out.title);
                          case 2: return read_optional_string(reader, out.status);
                          case 3: return read_optional_string(reader, out.date);
                          case 4: return read_optional_string(reader, out.country);
                          case 5: return read_optional_string(reader, out.barcode);
                          case 6: return read_list(reader, out.artist_credit, read_credit);
                          case 7: return read_list(reader, out.label_info, read_label_info);
                          case 8:
                            if (reader.peek() == JsonPullReader::Kind::null) return reader.skip_value();
                            return read_release_group(reader, out.release_group.emplace());
                          case 9: return read_list(reader, out.media, read_medium);
                          case 10:
                            if (reader.peek() == JsonPullReader::Kind::null) return reader.skip_value();
                            return read_cover_art(reader, out.cover_art_archive.emplace());
                          default: return read_list(reader, out.genres, read_genre);
                        }
                      }) &&
         members.require({0, 1});
}

}  // namespace

// One bad release fails the whole answer, with no partial list returned. A release lacking both
// "id" and "title", for example, gives "missing field `id`", the first of the two.
std::expected<DiscResponse, std::string> read_disc_response(std::string_view body) {
  JsonPullReader reader(body);
  DiscResponse response;
  static constexpr std::string_view names[] = {"releases"};
  Members members(reader, names);
  // The order counts: required fields are checked once the object has closed, and `finish` runs
  // only after both steps succeed. With no field required, an object without "releases" gives an
  // empty list, not an error.
  const bool read = read_members(reader, members, "struct DiscResponse",
                                 [&](int) { return read_list(reader, response.releases, read_release); }) &&
                    members.require({}) && reader.finish();
  if (!read) return std::unexpected(reader.error());
  return response;
}

}  // namespace sonvella::ripper
