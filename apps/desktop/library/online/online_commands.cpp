/*
 * Reads the page's arguments, then works on the signed-in account's rows in two tables: outbox,
 * the upload queue, and auto_online, the folders with their convert value. Unreadable arguments
 * are reported before a missing session, and that before a library that is not ready. Start, retry
 * and decide go through change_queue_then_wake, which wakes the worker and tells the page once the
 * lock is free, while cancel only tells the page. Summary and status leave the reading and the
 * locking to online_summary_json and online_status_json.
 */
#include "apps/desktop/library/online/online_commands.h"

#include "apps/desktop/core/app.h"
#include "apps/desktop/core/commands/command_table.h"
#include "apps/desktop/library/api/album_order.h"
#include "apps/desktop/library/api/online_clock.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/online/online_status.h"
#include "apps/desktop/library/online/queue.h"
#include "apps/desktop/library/online/selection.h"
#include "apps/desktop/library/online/worker.h"
#include "apps/desktop/service/account.h"

namespace sonvella {
namespace {

constexpr std::string_view sign_in_first = "Sign in first";

std::unexpected<std::string> refuse(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

// Two kinds of error come out: the one of read_command_arg as it stands, and the sentence of
// read_selection for a value of the wrong shape, which invalid_args_text ties to the argument's
// name.
std::expected<Selection, std::string> selection_arg(const CommandCall& call) {
  auto value = read_command_arg<nlohmann::json>(call, "selection");
  if (!value) return std::unexpected(value.error());
  auto selection = read_selection(*value);
  if (!selection) return std::unexpected(invalid_args_text(call, "selection", selection.error()));
  return selection;
}

// The local album's track ids in album order; none for any other id.
std::vector<std::string> album_track_ids(sql::Database& conn, const std::string& album_id) {
  auto rows = query_tracks(conn, "WHERE album_id = ?1", {album_id});
  sort_track_rows_in_album_order(rows);
  std::vector<std::string> ids;
  for (auto& row : rows) ids.push_back(std::move(row.id));
  return ids;
}

// Runs one statement per track of the local album; with `stop_on_failure` the first failure ends it.
std::expected<void, std::string> for_album_tracks(sql::Database& conn, const std::string& account,
                                                  const std::string& album_id, const char* sql,
                                                  const std::optional<std::string>& third, bool stop_on_failure) {
  auto statement = conn.prepare(sql);
  // A caller that does not stop on failures gets success even when the statement cannot be
  // prepared; no track is touched then.
  if (!statement) return stop_on_failure ? std::unexpected(statement.error()) : std::expected<void, std::string>();
  // The ids are all read before the first run, so the statement may change or delete rows without
  // disturbing a query still being stepped.
  for (const auto& track : album_track_ids(conn, album_id)) {
    // SQLite takes no new bindings on a statement that was stepped and not reset, so the reset
    // comes before the binds.
    statement->reset();
    statement->bind(1, account).bind(2, track);
    if (third) statement->bind(3, *third);
    if (auto done = statement->run(); !done && stop_on_failure) return std::unexpected(done.error());
  }
  return {};
}

// What the commands that change the queue share: signed in and a library, `change` (given the
// locked connection and the session) under one hold of the lock; when it succeeds, the worker
// is woken and the page told, after the lock is released. Its failure is the command's.
template <class Change>
CommandResult change_queue_then_wake(App& app, Change&& change) {
  const auto session = load_session(app);
  if (!session) return refuse(sign_in_first);
  const auto library = app.state<Library>();
  if (!library) return refuse(library_not_ready_text);
  {
    auto hold = library->conn.lock();
    if (auto done = change(hold.db(), *session); !done) return std::unexpected(done.error());
  }
  wake_online_worker();
  notify_online_changed(app);
  return {};
}

CommandResult online_start(App& app, const CommandCall& call) {
  auto selection = selection_arg(call);
  if (!selection) return std::unexpected(selection.error());
  auto convert = read_command_arg<std::string>(call, "convert");
  if (!convert) return std::unexpected(convert.error());
  // Signed out wins over a bad convert value; the helper checks the session again.
  if (!load_session(app)) return refuse(sign_in_first);
  if (!is_convert_value(*convert)) return refuse("Pick what to store");
  // Set inside the lambda under the lock and read after the helper has returned. queue_selection
  // answers 0 for a failed transaction, so that shows here as 0 added and not as an error.
  std::uint64_t added = 0;
  auto changed = change_queue_then_wake(app, [&](sql::Database& conn, const Session& session) -> sql::Status {
    added = queue_selection(conn, session, *selection, *convert);
    return {};
  });
  if (!changed) return changed;
  return nlohmann::ordered_json(added);
}

// Deletes rows whatever their state, so confirm, full and failed ones go along with the waiting.
// It does without change_queue_then_wake: a delete gives the worker nothing new to send, and a
// failed statement is ignored, with the page told either way.
CommandResult online_cancel(App& app, const CommandCall& call) {
  auto album_id = read_optional_command_arg<std::string>(call, "albumId");
  if (!album_id) return std::unexpected(album_id.error());
  const auto session = load_session(app);
  if (!session) return refuse(sign_in_first);
  const auto library = app.state<Library>();
  if (!library) return refuse(library_not_ready_text);
  const auto account = account_key(*session);
  {
    auto hold = library->conn.lock();
    if (!*album_id) {
      if (auto statement = hold->prepare("DELETE FROM outbox WHERE account = ?1")) {
        statement->bind(1, account);
        (void)statement->run();
      }
    } else {
      (void)for_album_tracks(hold.db(), account, **album_id, "DELETE FROM outbox WHERE account = ?1 AND track_id = ?2",
                             std::nullopt, false);
    }
  }
  notify_online_changed(app);
  return {};
}

CommandResult online_retry(App& app, const CommandCall&) {
  return change_queue_then_wake(app, [](sql::Database& conn, const Session& session) -> sql::Status {
    // Rows in 'confirm' stay as they are, since they wait for online_decide. Only state and error
    // are written, so a retried row keeps its convert, decision and stored upload.
    auto statement = conn.prepare(
        "UPDATE outbox SET state = 'waiting', error = NULL WHERE account = ?1 AND state IN ('full', 'failed')");
    if (!statement) return std::unexpected(statement.error());
    statement->bind(1, account_key(session));
    return statement->run();
  });
}

CommandResult online_decide(App& app, const CommandCall& call) {
  auto album_id = read_command_arg<std::string>(call, "albumId");
  if (!album_id) return std::unexpected(album_id.error());
  auto link = read_command_arg<bool>(call, "link");
  if (!link) return std::unexpected(link.error());
  return change_queue_then_wake(app, [&](sql::Database& conn, const Session& session) {
    // The state test in the WHERE clause limits the change: for an album of 10 tracks with 3 in
    // 'confirm', the statement runs 10 times and changes 3 rows. A track in another state gets no
    // decision.
    return for_album_tracks(
        conn, account_key(session), *album_id,
        "UPDATE outbox SET state = 'waiting', decision = ?3, error = NULL WHERE account = ?1 AND track_id = ?2 AND "
        "state = 'confirm'",
        std::string(*link ? "link" : "upload"), true);
  });
}

CommandResult online_set_auto(App& app, const CommandCall& call) {
  auto folder = read_command_arg<std::string>(call, "folder");
  if (!folder) return std::unexpected(folder.error());
  auto on = read_command_arg<bool>(call, "on");
  if (!on) return std::unexpected(on.error());
  auto convert = read_optional_command_arg<std::string>(call, "convert");
  if (!convert) return std::unexpected(convert.error());
  const auto session = load_session(app);
  if (!session) return refuse(sign_in_first);
  const auto library = app.state<Library>();
  if (!library) return refuse(library_not_ready_text);
  const auto account = account_key(*session);
  auto hold = library->conn.lock();
  if (*on) {
    // A convert that is absent or not one of the four values becomes "keep" here, where
    // online_start refuses it. This also replaces an earlier value: a folder on "mp3" switched on
    // again without convert ends on "keep".
    const std::string stored = *convert && is_convert_value(**convert) ? **convert : "keep";
    // The conflict branch writes convert alone, so switching on a folder that is already on keeps
    // the since of its first insert.
    auto statement = hold->prepare(
        "INSERT INTO auto_online (account, folder, convert, since) VALUES (?1, ?2, ?3, ?4)\n"
        "ON CONFLICT(account, folder) DO UPDATE SET convert = excluded.convert");
    if (!statement) return std::unexpected(statement.error());
    statement->bind(1, account).bind(2, *folder).bind(3, stored).bind(4, online_now_seconds());
    if (auto done = statement->run(); !done) return std::unexpected(done.error());
  } else {
    auto statement = hold->prepare("DELETE FROM auto_online WHERE account = ?1 AND folder = ?2");
    if (!statement) return std::unexpected(statement.error());
    statement->bind(1, account).bind(2, *folder);
    if (auto done = statement->run(); !done) return std::unexpected(done.error());
  }
  return {};
}

CommandResult online_auto_folders(App& app, const CommandCall&) {
  const auto session = load_session(app);
  // Signed out means no folders rather than a refusal, and this is answered before the library is
  // asked for.
  if (!session) return nlohmann::ordered_json::array();
  const auto library = app.state<Library>();
  if (!library) return refuse(library_not_ready_text);
  auto hold = library->conn.lock();
  auto statement = hold->prepare("SELECT folder, convert FROM auto_online WHERE account = ?1");
  if (!statement) return std::unexpected(statement.error());
  statement->bind(1, account_key(*session));
  auto list = nlohmann::ordered_json::array();
  for (;;) {
    const auto stepped = statement->step();
    // A failing step fails the whole command, so the page gets either the complete list or an
    // error, not the first part of a list.
    if (!stepped) return std::unexpected(stepped.error());
    if (!*stepped) break;
    list.push_back({{"folder", statement->text(0)}, {"convert", statement->text(1)}});
  }
  return list;
}

CommandResult online_summary(App& app, const CommandCall& call) {
  auto selection = selection_arg(call);
  if (!selection) return std::unexpected(selection.error());
  const auto session = load_session(app);
  if (!session) return refuse(sign_in_first);
  const auto library = app.state<Library>();
  if (!library) return refuse(library_not_ready_text);
  return online_summary_json(*library, *session, *selection);
}

CommandResult online_status(App& app, const CommandCall&) {
  const auto library = app.state<Library>();
  if (!library) return refuse(library_not_ready_text);
  // No session is not refused here: the empty optional goes on and gives the empty status. The
  // library must be ready all the same.
  return online_status_json(*library, load_session(app));
}

}  // namespace

// The handlers have internal linkage, so a command left out of this list cannot be reached from
// elsewhere.
void add_online_commands(CommandTable& table) {
  table.add({"online_start", CommandForm::sync, online_start});
  table.add({"online_cancel", CommandForm::sync, online_cancel});
  table.add({"online_retry", CommandForm::sync, online_retry});
  table.add({"online_decide", CommandForm::sync, online_decide});
  table.add({"online_set_auto", CommandForm::sync, online_set_auto});
  table.add({"online_auto_folders", CommandForm::inline_body, online_auto_folders});
  table.add({"online_summary", CommandForm::task, online_summary});
  table.add({"online_status", CommandForm::task, online_status});
}

}  // namespace sonvella
