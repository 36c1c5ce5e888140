// What one tag edit does to each file: `FieldChange` (Keep, Set, Clear) per field, the extra-tag
// changes in request order, and the cover to embed. Built by the local library API's edits and
// matches, written by the tag writer, checked by the safe edit's read-back.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace sonvella {

struct Keep {
  bool operator==(const Keep&) const = default;
};
struct Clear {
  bool operator==(const Clear&) const = default;
};

// Keep leaves the file's value, Set writes this value, Clear removes the field.
template <class T>
class FieldChange {
 public:
  FieldChange() = default;
  FieldChange(Keep) {}
  FieldChange(Clear) : state_(Clear{}) {}
  static FieldChange set(T value) {
    FieldChange change;
    change.state_ = std::move(value);
    return change;
  }
  bool is_keep() const { return std::holds_alternative<Keep>(state_); }
  bool is_clear() const { return std::holds_alternative<Clear>(state_); }
  bool is_set() const { return std::holds_alternative<T>(state_); }
  const T& value() const { return std::get<T>(state_); }
  bool operator==(const FieldChange&) const = default;

 private:
  std::variant<Keep, Clear, T> state_;
};

struct ExtraTagChange {
  std::string name;  // as `ExtraTags` spells it ("composer", "releaseType", ...)
  FieldChange<std::string> change;
};

// The image is shared, read-only, by every file of an edit: a cover of up to 25 MiB is never copied
// once per track.
using CoverBytes = std::shared_ptr<const std::string>;

struct TagEdit {
  std::vector<ExtraTagChange> extra;
  FieldChange<std::uint32_t> original_year;
  FieldChange<bool> compilation;
  FieldChange<std::string> title;
  FieldChange<std::string> artist;
  FieldChange<std::string> album;
  FieldChange<std::string> album_artist;
  FieldChange<std::string> genre;
  FieldChange<CoverBytes> cover;
  FieldChange<std::string> release_mbid;
  FieldChange<std::string> release_group_mbid;
  FieldChange<std::string> recording_mbid;  // no caller sets it
  FieldChange<std::string> artist_mbid;     // no caller sets it
  FieldChange<std::string> album_artist_mbid;
  FieldChange<std::uint32_t> year;
  FieldChange<std::uint32_t> track_no;
  FieldChange<std::uint32_t> disc_no;
};

struct TrackTagEdit {
  std::string track_id;
  TagEdit edit;
};

// Files are changed in this order and, after a failure, put back in it.
using EditList = std::vector<TrackTagEdit>;

}  // namespace sonvella
