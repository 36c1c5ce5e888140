#include "apps/desktop/library/change_mark.h"

namespace sonvella {

std::optional<ChangeMark> change_mark(sql::Database& db) {
  // data_version moves only for commits of other connections; this connection's own writes are
  // counted by total_changes, so the two together see every change.
  auto statement = db.prepare("PRAGMA data_version");
  if (!statement || !statement->step().value_or(false) || !statement->is_integer(0)) return std::nullopt;
  return ChangeMark{db.serial(), db.total_changes(), statement->integer(0)};
}

}  // namespace sonvella
