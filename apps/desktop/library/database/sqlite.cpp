#include "apps/desktop/library/database/sqlite.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include <sqlite3.h>

#include "apps/desktop/library/database/gathered_writes.h"
#include "platform/private_folders.h"

namespace sonvella::sql {
namespace {

std::atomic<DamageListener> damage_listener{nullptr};
thread_local int damage_expected = 0;

// Passes `code` through, telling the listener when it names damage.
int noting_damage(int code, sqlite3* connection) {
  const int primary = code & 0xff;
  if ((primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) && damage_expected == 0)
    if (const auto listener = damage_listener.load()) listener(connection);
  return code;
}

}  // namespace

void set_damage_listener(DamageListener listener) { damage_listener = listener; }

DamageExpected::DamageExpected() { ++damage_expected; }
DamageExpected::~DamageExpected() { --damage_expected; }

Statement::~Statement() {
  if (handle_) sqlite3_finalize(handle_);
}

Statement& Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(handle_, index, value);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  sqlite3_bind_double(handle_, index, value);
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  sqlite3_bind_text64(handle_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bind_unowned(int index, std::string_view text) {
  sqlite3_bind_text64(handle_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bind_null(int index) {
  sqlite3_bind_null(handle_, index);
  return *this;
}

std::expected<bool, std::string> Statement::step() {
  const int code = noting_damage(sqlite3_step(handle_), db_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return std::unexpected(std::string(sqlite3_errmsg(db_)));
}

Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(handle_);
  sqlite3_clear_bindings(handle_);
}

bool Statement::is_null(int column) const { return sqlite3_column_type(handle_, column) == SQLITE_NULL; }
bool Statement::is_integer(int column) const { return sqlite3_column_type(handle_, column) == SQLITE_INTEGER; }
bool Statement::is_text(int column) const { return sqlite3_column_type(handle_, column) == SQLITE_TEXT; }
std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(handle_, column); }
double Statement::real(int column) const { return sqlite3_column_double(handle_, column); }

std::string Statement::text(int column) const { return std::string(text_view(column)); }

std::string_view Statement::text_view(int column) const {
  const auto* bytes = sqlite3_column_text(handle_, column);
  if (!bytes) return {};
  return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(handle_, column))};
}

std::expected<Database, std::string> Database::open(const std::filesystem::path& file) {
  // A statement that fires triggers (library.db counts changes with them) keeps the pages it
  // changes in a statement journal, which SQLite moves to a temporary file past 64 KiB of a
  // transaction: a scan's batch of inserts then writes some 20 KiB per row to that file, several
  // times what it writes to the database. Kept in memory, a journal holds only one statement's pages.
  // Settable only before SQLite starts; where that has passed, the connection keeps its temporary
  // files in memory instead.
  static const bool statement_journals_in_memory = sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, -1) == SQLITE_OK;
  // SQLite makes a new file 0644 less the umask; in the program's own folders it is made private
  // first. Its -wal and -shm files take the main file's permissions.
  if (platform::in_private_folder(file)) {
    const int made = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, platform::new_file_mode(file));
    if (made >= 0) ::close(made);
  }
  sqlite3* handle = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int code = sqlite3_open_v2(file.c_str(), &handle, flags, gathered_writes_vfs_name());
  if (code != SQLITE_OK) {
    std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(code);
    sqlite3_close(handle);
    return std::unexpected(std::move(message));
  }
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, 5000);
  if (!statement_journals_in_memory) sqlite3_exec(handle, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
  return Database(handle);
}

std::filesystem::path Database::file() const {
  const char* name = sqlite3_db_filename(handle_, "main");
  return name ? std::filesystem::path(name) : std::filesystem::path();
}

Database::Database(sqlite3* handle) : handle_(handle) {
  static std::atomic<std::uint64_t> openings{0};
  serial_ = ++openings;
}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    if (handle_) sqlite3_close_v2(handle_);
    handle_ = other.handle_;
    serial_ = other.serial_;
    other.handle_ = nullptr;
  }
  return *this;
}

// A statement not yet finalised (one kept across holds of the lock while a connection is replaced)
// keeps the connection until it is.
Database::~Database() {
  if (handle_) sqlite3_close_v2(handle_);
}

Status Database::exec(std::string_view sql) {
  char* message = nullptr;
  const std::string text(sql);
  if (noting_damage(sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &message), handle_) == SQLITE_OK) return {};
  std::string error = message ? message : sqlite3_errmsg(handle_);
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

std::expected<Statement, std::string> Database::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  if (noting_damage(sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr),
                    handle_) != SQLITE_OK)
    return std::unexpected(last_error());
  return Statement(statement, handle_);
}

std::optional<std::int64_t> query_integer(Database& db, std::string_view sql) {
  auto query = db.prepare(sql);
  if (!query) return std::nullopt;
  auto row = query->step();
  if (!row || !*row || !query->is_integer(0)) return std::nullopt;
  return query->integer(0);
}

std::expected<std::vector<std::string>, std::string> column_names(Database& db, std::string_view table,
                                                                   std::string_view schema) {
  auto query = db.prepare("SELECT name FROM pragma_table_info(?1, ?2)");
  if (!query) return std::unexpected(query.error());
  query->bind(1, table).bind(2, schema);
  std::vector<std::string> names;
  for (;;) {
    auto row = query->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return names;
    names.push_back(query->text(0));
  }
}

std::int64_t Database::changes() const { return sqlite3_changes64(handle_); }
std::int64_t Database::total_changes() const { return sqlite3_total_changes64(handle_); }

std::string Database::last_error() const { return sqlite3_errmsg(handle_); }

TriggersOff::TriggersOff(Database& db) : db_(db) {
  // -1 asks without changing; the answer is the setting after the call.
  int were_on = 1;
  sqlite3_db_config(db_.native(), SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &were_on);
  were_on_ = were_on != 0;
  if (were_on_) sqlite3_db_config(db_.native(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
}

TriggersOff::~TriggersOff() {
  if (were_on_) sqlite3_db_config(db_.native(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr);
}

Transaction::Transaction(Database& db) : db_(db), begun_(db.exec("BEGIN DEFERRED")) { open_ = begun_.has_value(); }

Transaction::~Transaction() {
  if (open_) (void)db_.exec("ROLLBACK");
}

Status Transaction::commit() {
  if (!open_) return begun_;
  auto result = db_.exec("COMMIT");
  if (result) open_ = false;
  return result;
}

bool names_damaged_file(std::string_view message) {
  return message == sqlite3_errstr(SQLITE_CORRUPT) || message == sqlite3_errstr(SQLITE_NOTADB) ||
         message.starts_with("malformed database schema");
}

bool names_full_disk(std::string_view message) { return message.starts_with(sqlite3_errstr(SQLITE_FULL)); }

bool names_held_file(std::string_view message) {
  return message.starts_with(sqlite3_errstr(SQLITE_BUSY)) || message.starts_with("database is busy");
}

}  // namespace sonvella::sql
