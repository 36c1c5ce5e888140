#include "apps/desktop/library/database/damaged_library.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/database/path_text.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"

namespace sonvella {
namespace {

// The tables whose rows are the user's or cost work to make again; the change counts and logs are
// made afresh.
constexpr const char* recovered_tables[] = {"folders", "tracks",  "versions", "stars",      "matches",
                                            "hashes",  "links",   "outbox",   "auto_online"};

std::string utc_stamp(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
  return text;
}

// A file name as an SQLite URI path: the characters a URI gives a meaning to are escaped.
std::string uri_path(const std::filesystem::path& file) {
  std::string escaped;
  for (const char c : file.native()) {
    if (c == '%' || c == '?' || c == '#') escaped += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    else escaped += c;
  }
  return escaped;
}

// The row ids the damaged table still lists: from the start until a damaged page stops the walk,
// then from the end back to it.
std::vector<std::int64_t> readable_row_ids(sql::Database& db, const std::string& table) {
  std::vector<std::int64_t> ids;
  bool stopped = false;
  for (const char* order : {"ASC", "DESC"}) {
    auto query = db.prepare("SELECT rowid FROM old." + table + " ORDER BY rowid " + order);
    if (!query) return ids;
    const std::int64_t reached = ids.empty() ? 0 : ids.back();
    const bool backwards = std::string_view(order) == "DESC";
    for (;;) {
      auto row = query->step();
      if (!row) {
        stopped = true;
        break;
      }
      if (!*row) break;
      const auto id = query->integer(0);
      if (backwards && !ids.empty() && id <= reached) break;
      ids.push_back(id);
    }
    if (!stopped) break;
  }
  return ids;
}

// A row read back from a damaged file may be read only in part (a page cut short gives a text cut
// short and zeros after it), while its size and time still match its file, so no scan would read
// the file again: each track row is read back with a time no file has, which the next scan finds
// different and reads its file again. So is a file's stored hash, which is then worked out again.
constexpr const char* salvaged_row_mtime = "-1";

std::int64_t recover_table(sql::Database& db, const std::string& table) {
  const auto fresh_columns = sql::column_names(db, table).value_or(std::vector<std::string>{});
  const auto old_columns = sql::column_names(db, table, "old").value_or(std::vector<std::string>{});
  std::string columns, values;
  for (const auto& name : fresh_columns)
    if (std::find(old_columns.begin(), old_columns.end(), name) != old_columns.end()) {
      const char* separator = columns.empty() ? "" : ", ";
      columns += separator + ("\"" + name + "\"");
      values += separator + (name == "mtime" ? std::string(salvaged_row_mtime) : "\"" + name + "\"");
    }
  if (columns.empty()) return 0;
  const auto ids = readable_row_ids(db, table);
  const auto copy_rows = [&] {
    std::int64_t copied = 0;
    auto copy = db.prepare("INSERT OR IGNORE INTO main." + table + " (" + columns + ") SELECT " + values +
                           " FROM old." + table + " WHERE rowid = ?1");
    if (!copy) return copied;
    for (const auto id : ids) {
      copy->reset();
      copy->bind(1, id);
      if (copy->run()) copied += db.changes();
    }
    return copied;
  };
  {
    sql::Transaction transaction(db);
    if (transaction.begun()) {
      const auto copied = copy_rows();
      if (transaction.commit()) return copied;
    }
  }
  // A damaged page met on the way takes the whole transaction back with it: then each row is
  // copied on its own.
  return copy_rows();
}

}  // namespace

std::expected<std::filesystem::path, std::string> set_damaged_library_aside(const std::filesystem::path& file,
                                                                            std::int64_t now_seconds) {
  const std::string base = path_text(file.filename()) + ".damaged-" + utc_stamp(now_seconds);
  std::filesystem::path aside = file.parent_path() / base;
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(aside)); ++n)
    aside = file.parent_path() / fmt::format("{}-{}", base, n);
  // The log and its index first: a main file moved without its log would lose its last writes.
  for (const char* part : {"-wal", "-shm"}) {
    const std::filesystem::path from = file.native() + part, to = aside.native() + part;
    if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) return std::unexpected(std::string(std::strerror(errno)));
  }
  if (::rename(file.c_str(), aside.c_str()) != 0) return std::unexpected(std::string(std::strerror(errno)));
  platform::sync_folder(file.parent_path());
  return aside;
}

std::int64_t recover_library_rows(sql::Database& fresh, const std::filesystem::path& damaged) {
  // The damage met on the way is known.
  sql::DamageExpected expected;
  // A file cut short, whose header counts more pages than it holds, is refused as a whole unless
  // the schema may be written: only then are the pages it still has read. Nothing writes a schema
  // meanwhile, and the setting is turned off again below.
  (void)fresh.exec("PRAGMA writable_schema = ON");
  auto attach = fresh.prepare("ATTACH DATABASE ?1 AS old");
  if (!attach) {
    std::fprintf(stderr, "Couldn't read the damaged library: %s\n", attach.error().c_str());
    return 0;
  }
  attach->bind(1, "file:" + uri_path(damaged) + "?mode=ro");
  if (auto attached = attach->run(); !attached) {
    std::fprintf(stderr, "Couldn't read the damaged library: %s\n", attached.error().c_str());
    (void)fresh.exec("PRAGMA writable_schema = OFF");
    return 0;
  }
  std::int64_t copied = 0;
  for (const char* table : recovered_tables) copied += recover_table(fresh, table);
  (void)fresh.exec("DETACH DATABASE old");
  (void)fresh.exec("PRAGMA writable_schema = OFF");
  return copied;
}

std::filesystem::path music_folder_list_file(const std::filesystem::path& data_folder) {
  return data_folder / "music-folders.json";
}

void keep_music_folder_list(Library& library) {
  std::filesystem::path data_folder;
  {
    auto hold = library.conn.lock();
    data_folder = hold->file().parent_path();
  }
  if (data_folder.empty()) return;
  const auto folders = library_folder_paths(library);
  const std::string text = nlohmann::json(folders).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (auto written = platform::replace_file(music_folder_list_file(data_folder), text); !written)
    std::fprintf(stderr, "Couldn't keep the list of music folders: %s\n", written.error().c_str());
}

std::vector<std::string> read_music_folder_list(const std::filesystem::path& data_folder) {
  std::vector<std::string> folders;
  const auto bytes = platform::read_regular_file(music_folder_list_file(data_folder));
  if (!bytes) return folders;
  const auto list = nlohmann::json::parse(*bytes, nullptr, false);
  if (!list.is_array()) return folders;
  for (const auto& entry : list)
    if (entry.is_string()) folders.push_back(entry.get<std::string>());
  return folders;
}

}  // namespace sonvella
