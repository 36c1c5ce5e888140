// What lets data derived from library.db be kept between requests: the counts of changes of the
// tables a value was read from (kept by triggers in library.db, so every connection and process
// moves them), a mark of the whole database where those counts can't be read, and a one-entry
// store of the latest value derived under such a key.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/desktop/library/database/sqlite.h"

namespace sonvella {

// The connection that read (each opening has its own number), the rows it has changed itself and
// SQLite's count of commits by any other connection or process. Equal marks: nothing changed.
struct ChangeMark {
  std::uint64_t connection = 0;
  std::int64_t own_changes = 0;
  std::int64_t others_commits = 0;
  friend bool operator==(const ChangeMark&, const ChangeMark&) = default;
};

// None when SQLite can't tell (nothing derived may then be kept). The caller holds the library lock.
std::optional<ChangeMark> change_mark(sql::Database& db);

// The tables whose rows library.db counts as they are inserted, updated or deleted ("change_counts").
enum class CountedTable : std::size_t { tracks, stars, links, outbox };
inline constexpr std::size_t counted_table_count = 4;

// What a value read from some tables was derived under: the change counts of those tables (a
// change of any other table leaves it standing) or, when library.db has no readable counts, the
// whole database's mark. Equal keys: the value is still what reading the tables would give.
struct TablesMark {
  // The connection read (its serial): counts of another library.db, or of the same file opened
  // again, may be equal by chance, and what was derived from one must not stand for the other.
  std::uint64_t connection = 0;
  std::array<std::int64_t, counted_table_count> counts{};  // 0 for the tables not asked for
  // With `tracks` asked for, the largest rowid of tracks then (0 for none): the rows inserted since
  // are those above it.
  std::int64_t last_track_rowid = 0;
  std::optional<ChangeMark> whole;
  friend bool operator==(const TablesMark&, const TablesMark&) = default;
};

// None when neither can be read (nothing derived may then be kept). The caller holds the library
// lock and reads the tables after this call, so that a commit in between can only make the key
// older than the value (the value is then made again), never newer.
std::optional<TablesMark> tables_mark(sql::Database& db, std::initializer_list<CountedTable> tables);

// One change of a track: its id and album before (none for an insertion) and after (none after a
// deletion).
struct TrackChange {
  std::optional<std::string> track_id;
  std::optional<std::string> album_id;
  std::optional<std::string> old_track_id;
  std::optional<std::string> old_album_id;
};

// Every change of `tracks` after count `from` up to count `to`: the updates and deletions from the
// log library.db keeps of them ("track_changes"), in order, then the insertions, which the log
// leaves out (a scan inserts many rows at once): the rows above `last_track_rowid`, the largest
// rowid when `from` was read. None when the changes can't all be told (the log no longer reaches
// back that far, or the rows above that rowid aren't one per insertion, as when an inserted row
// went again), or when there are more than `at_most` (at most 1,024, as many as the log keeps): a
// value derived from tracks is then made again from every row. The caller holds the library lock.
std::optional<std::vector<TrackChange>> track_changes_between(sql::Database& db, std::int64_t from, std::int64_t to,
                                                              std::int64_t last_track_rowid, std::size_t at_most);

// How many values LatestDerived has kept after reading their tables, in any store: a request that
// moved it read much of library.db and dropped the value it replaced. Any thread.
std::uint64_t derived_values_made();
void count_derived_value_made();

// The latest value made for a key (a change mark with whatever else the value depends on), shared
// read-only with every caller until a different key replaces it. Thread safe.
template <class Key, class Value>
class LatestDerived {
 public:
  std::shared_ptr<const Value> find(const Key& key) const {
    std::lock_guard lock(mutex_);
    return key_ && *key_ == key ? value_ : nullptr;
  }
  // The kept value with its key, whatever the key; none before the first keep.
  std::optional<std::pair<Key, std::shared_ptr<const Value>>> latest() const {
    std::lock_guard lock(mutex_);
    if (!key_) return std::nullopt;
    return std::pair(*key_, value_);
  }
  // `read_tables` false: the value was made from the kept one, not by reading its tables again.
  void keep(Key key, std::shared_ptr<const Value> value, bool read_tables = true) {
    {
      std::lock_guard lock(mutex_);
      key_ = std::move(key);
      value_ = std::move(value);
    }
    if (read_tables) count_derived_value_made();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Key> key_;
  std::shared_ptr<const Value> value_;
};

}  // namespace sonvella
