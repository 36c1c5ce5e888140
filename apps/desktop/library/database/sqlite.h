// The one place that speaks to SQLite: a connection, prepared statements and RAII transactions.
// Nothing else in the program includes sqlite3.h.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace sonvella::sql {

using Status = std::expected<void, std::string>;

class Database;

// A prepared statement. Binding copies the value (SQLite's transient binding). Not thread safe:
// it lives within one hold of the library lock, like its connection's use.
class Statement {
 public:
  Statement(Statement&& other) noexcept : handle_(other.handle_), db_(other.db_) { other.handle_ = nullptr; }
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind_null(int index);
  // Binds without copying: the text must stay unchanged until the statement is reset or stepped
  // to its end. For hot loops whose values outlive the step.
  Statement& bind_unowned(int index, std::string_view text);
  Statement& bind_unowned(int index, const std::string& text) { return bind_unowned(index, std::string_view(text)); }
  Statement& bind_unowned(int index, const std::optional<std::string>& text) {
    return text ? bind_unowned(index, std::string_view(*text)) : bind_null(index);
  }
  Statement& bind_unowned(int index, std::string&&) = delete;
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind_null(index);
  }

  // True when a row is ready, false when the statement is done; the error's text on failure.
  std::expected<bool, std::string> step();
  // Steps until done (for changes); the error's text on failure.
  Status run();
  // Ready to run again with new bindings.
  void reset();

  bool is_null(int column) const;
  bool is_integer(int column) const;
  bool is_text(int column) const;
  std::int64_t integer(int column) const;
  double real(int column) const;
  std::string text(int column) const;  // empty for NULL
  // The same without a copy: valid until the statement steps, resets or is finalised.
  std::string_view text_view(int column) const;

 private:
  friend class Database;
  Statement(sqlite3_stmt* handle, sqlite3* db) : handle_(handle), db_(db) {}
  sqlite3_stmt* handle_;
  sqlite3* db_;
};

// One connection. Opened read-write, created when missing, URI names accepted, SQLite's own
// mutex off (the library lock serialises every use), extended result codes, 5 s busy time-out.
class Database {
 public:
  static std::expected<Database, std::string> open(const std::filesystem::path& file);
  Database(Database&& other) noexcept : handle_(other.handle_), serial_(other.serial_) { other.handle_ = nullptr; }
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  ~Database();

  // Runs a batch of statements; rows they return are ignored.
  Status exec(std::string_view sql);
  std::expected<Statement, std::string> prepare(std::string_view sql);
  std::int64_t changes() const;
  // Rows changed through this connection since it was opened.
  std::int64_t total_changes() const;
  // This opening's own number: no two connections of one run share it.
  std::uint64_t serial() const { return serial_; }
  // SQLite's message for the connection's last error.
  std::string last_error() const;
  // The database file's path; empty for one in memory.
  std::filesystem::path file() const;
  sqlite3* native() { return handle_; }

 private:
  explicit Database(sqlite3* handle);
  sqlite3* handle_;
  std::uint64_t serial_;
};

// True when SQLite's message says the file itself is damaged or isn't a database at all (as
// opposed to locked, full or out of reach): opening it again won't help. Pure.
bool names_damaged_file(std::string_view message);
// Told whenever a statement, batch or preparation on a connection meets damage of its file
// (SQLITE_CORRUPT, SQLITE_NOTADB), with that connection (`Database::native()`): on the thread that
// met it, maybe holding the library lock, so it only takes note. One for the process, set before
// connections are used; none by default.
using DamageListener = void (*)(const sqlite3* connection);
void set_damage_listener(DamageListener listener);

// While one lives, damage met on this thread isn't told (a file known to be damaged being read).
class DamageExpected {
 public:
  DamageExpected();
  DamageExpected(const DamageExpected&) = delete;
  ~DamageExpected();
};

// True when SQLite's message says the disk is full. Pure.
bool names_full_disk(std::string_view message);
// True when SQLite's message says another connection (another program) holds the file. Pure.
bool names_held_file(std::string_view message);

// The first column of the first row `sql` gives, as an integer (a setting's value, a count);
// none when it fails, gives no row, or gives a value that isn't an integer (the NULL of max() over
// no row).
std::optional<std::int64_t> query_integer(Database& db, std::string_view sql);

// The names of `table`'s columns in the database `schema` ("main", or one attached), in their order;
// none when it has no such table. The database's text on failure.
std::expected<std::vector<std::string>, std::string> column_names(Database& db, std::string_view table,
                                                                   std::string_view schema = "main");

// Turns the connection's triggers off for its life, and back on after; other connections keep
// theirs. For a caller that does what the triggers would have done itself, in the same
// transaction, so that no other connection can tell. Turning them off or on makes SQLite prepare
// each of the connection's statements again at its next run. The caller holds the library lock
// for the whole life.
class TriggersOff {
 public:
  explicit TriggersOff(Database& db);
  TriggersOff(const TriggersOff&) = delete;
  ~TriggersOff();

 private:
  Database& db_;
  bool were_on_ = true;
};

// BEGIN DEFERRED on construction (check `ok()`); rolls back on destruction unless committed.
class Transaction {
 public:
  explicit Transaction(Database& db);
  Transaction(const Transaction&) = delete;
  ~Transaction();
  const Status& begun() const { return begun_; }
  Status commit();

 private:
  Database& db_;
  Status begun_;
  bool open_ = false;
};

}  // namespace sonvella::sql
