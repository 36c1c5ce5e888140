// Reading local tracks: `TrackRow`, the one in-memory shape of a `tracks` row, and `query_tracks`,
// the one way the program reads them, with the strict reading of each stored value.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "apps/desktop/library/database/sqlite.h"
#include "apps/desktop/library/tags/extra_tags.h"
#include "apps/desktop/library/tags/track_description.h"

namespace sonvella {

// A row: the track's description, then its ids, place and state in the library.
struct TrackRow : TrackDescription {
  std::string id;
  std::string path;
  std::string folder;
  std::string album_id;
  std::string artist_id;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::int64_t added_at = 0;
  bool missing = false;
  bool placeholder = false;
  bool starred = false;
  ExtraTags extra_tags;
};

using QueryParam = std::variant<std::string, std::int64_t>;

// The 27 columns and the statement head every read starts from ("SELECT … FROM tracks ").
extern const std::string_view track_columns_sql;

// What a read keeps of each row: all of it, or what album and artist records use (`folder`,
// `title`, `artist` and `extra_tags` left empty; every value is still checked, so both reads skip
// the same rows). Reading every track of a large library for albums or artists costs half as much.
enum class RowFields { whole, for_albums };

// Rows of "SELECT <27 columns> FROM tracks <clause>" with `params` bound to ?1, ?2, … The caller
// holds the library lock. Never fails: a statement that can't be prepared or bound gives no rows, a
// row with a value of the wrong storage class or text that isn't UTF-8 is skipped, and a failing
// step ends the list with the rows read so far.
std::vector<TrackRow> query_tracks(sql::Database& conn, std::string_view clause,
                                   const std::vector<QueryParam>& params = {}, RowFields fields = RowFields::whole);

// Every row of the library as `query_tracks` reads it for albums (skipped and ended alike), album
// by album: ordered by album id, each album's rows in table order, each row with its rowid. Lets a
// caller hold one album's rows at a time. The caller holds the library lock.
void for_each_track_by_album(sql::Database& conn, const std::function<void(TrackRow&& row, std::int64_t rowid)>& each);

// What the scan found wrong with the files of `tracks` (a damaged file, one that isn't audio), by
// track id, for those it found so: no such file is read again for a hash or an upload, where a
// huge one could take minutes. The caller holds the library lock.
std::map<std::string, std::string> track_read_errors(sql::Database& conn, const std::vector<TrackRow>& tracks);

// The file that plays a local track: its stored path when the track exists, its folder isn't
// missing and it isn't a cloud placeholder. The caller holds the library lock.
std::optional<std::string> playable_local_file(sql::Database& conn, std::string_view id);

}  // namespace sonvella
