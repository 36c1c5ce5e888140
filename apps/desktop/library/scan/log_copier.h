// While a scan writes, its log is copied into the database file on a thread of its own, over a
// connection of its own, rather than by the writer inside a commit.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

struct sqlite3;

namespace sonvella {

struct Library;

// From construction to destruction the library's connection no longer copies its log when it
// commits; instead, once the log holds `pages` pages, a thread of this copier copies it beside the
// writer. Afterwards the connection's own automatic copy comes back as it was. Nothing changes
// where the connection copies nothing by itself (its automatic copy turned off) or has no file.
class LogCopier {
 public:
  LogCopier(Library& library, std::int64_t pages);
  LogCopier(const LogCopier&) = delete;
  LogCopier& operator=(const LogCopier&) = delete;
  ~LogCopier();

 private:
  static int committed(void* self, sqlite3*, const char*, int pages);
  void copy_when_asked(std::stop_token stop);

  Library& library_;
  std::int64_t pages_;
  std::filesystem::path file_;
  std::optional<std::int64_t> previous_;  // the connection's own setting, put back on leaving
  std::mutex mutex_;
  std::condition_variable_any asked_;
  bool copy_wanted_ = false;
  std::jthread thread_;  // last: it stops and is joined before the members it uses go
};

}  // namespace sonvella
