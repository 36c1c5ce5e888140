// What lets data derived from library.db be kept between requests: a mark that moves whenever the
// tables may have changed, and a one-entry store of the latest value derived under a mark.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "apps/desktop/library/sqlite.h"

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

// The latest value made for a key (a change mark with whatever else the value depends on), shared
// read-only with every caller until a different key replaces it. Thread safe.
template <class Key, class Value>
class LatestDerived {
 public:
  std::shared_ptr<const Value> find(const Key& key) const {
    std::lock_guard lock(mutex_);
    return key_ && *key_ == key ? value_ : nullptr;
  }
  void keep(Key key, std::shared_ptr<const Value> value) {
    std::lock_guard lock(mutex_);
    key_ = std::move(key);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Key> key_;
  std::shared_ptr<const Value> value_;
};

}  // namespace sonvella
