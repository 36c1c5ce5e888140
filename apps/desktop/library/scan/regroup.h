// Album regrouping: recomputes every track's local album and artist id from its album artist,
// album title and the year that counts.
#pragma once
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/desktop/library/database/sqlite.h"

namespace sonvella {

// Caller holds the library lock for the whole call. Writes only rows whose ids change, all in one
// transaction; the database error's text on failure (nothing is then changed).
std::expected<void, std::string> regroup_tracks(sql::Database& db);

// The local album id of a group (folded album artist and album title, the year that counts as text,
// empty for none) and the local artist id of a folded album artist.
std::string grouped_album_id(std::string_view folded_artist, std::string_view folded_album,
                             std::string_view year_text);
std::string grouped_artist_id(std::string_view folded_artist);

// The ids regrouping gives a track that has its own year, from its folded album artist and album
// title: they depend on that track alone, so a new row can be written with them and regrouping
// leaves it as it is. (Without a year, the group's smallest year counts, known only once every
// row is there.) Takes no lock.
struct GroupedIds {
  std::string album_id;
  std::string artist_id;
};
GroupedIds grouped_ids_of_dated_track(std::string_view folded_artist, std::string_view folded_album,
                                      std::int64_t year);

// One (folded album artist, folded album) group: its smallest year and the ids made for it, each
// made once. Ids live as long as the group, so that updates can point at them; the folded texts
// are kept by whoever finds the groups, for longer than the group.
class AlbumGroup {
 public:
  AlbumGroup(const std::string& folded_artist, const std::string& folded_album)
      : folded_artist_(&folded_artist), folded_album_(&folded_album) {}
  std::optional<std::int64_t> year;

  const std::string& folded_artist() const { return *folded_artist_; }
  const std::string& folded_album() const { return *folded_album_; }
  const std::string& album_id(const std::optional<std::int64_t>& year_that_counts);
  const std::string& artist_id();

 private:
  const std::string* folded_artist_;
  const std::string* folded_album_;
  std::map<std::optional<std::int64_t>, std::string> album_ids_;
  std::optional<std::string> artist_id_;
};

// The rows a scan inserts into an empty table, noted as they are written, so that regrouping them
// reads nothing back: each group's smallest year, and the rows without a year of their own, whose
// ids wait for it (the others were written with theirs). Used by one thread at a time.
class InsertedGroups {
 public:
  void note(std::string_view path, std::string_view folded_artist, std::string_view folded_album,
            std::optional<std::int64_t> year);
  std::uint64_t rows() const { return rows_; }
  // Does what regroup_tracks does to a table holding these rows and no other: the undated rows get
  // their group's ids, in one transaction. Only rows not written yet, or whose group's smallest
  // year changed since, are written, so that it may be called as often as rows come in. Caller
  // holds the library lock.
  std::expected<void, std::string> settle(sql::Database& db);
  // Rows that settle updated, in transactions committed (each moved the table's change count).
  std::uint64_t rows_settled() const { return rows_settled_; }
  // Called by the writer once a batch's rows are noted, the library lock let go; may settle.
  std::function<void()> after_batch;

 private:
  std::map<std::pair<std::string, std::string>, std::size_t> group_of_;  // by folded artist and album
  std::deque<AlbumGroup> groups_;  // `year`: the smallest of the group's dated rows
  struct Undated {
    std::string path;
    std::size_t group;
    bool written = false;
    std::optional<std::int64_t> year_written;  // the group's year its ids were written with
  };
  std::vector<Undated> undated_;
  std::size_t last_group_ = 0;
  std::uint64_t rows_ = 0;
  std::uint64_t rows_settled_ = 0;
};

}  // namespace sonvella
