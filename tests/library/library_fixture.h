// A test library: an application with a real library.db in a temporary folder, the `Library`
// registered, and the events it sends recorded.
#pragma once
#include <chrono>
#include <condition_variable>
#include <string>
#include <vector>

#include "apps/desktop/library/library.h"
#include "apps/desktop/library/scan/watch.h"
#include "tests/library/test_support.h"

namespace sonvella::test {

class LibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    app_ = make_app(dir_ / "data", opener_, dialog_answers());
    app_->events().subscribe([this](const Event& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
      changed_.notify_all();
    });
    auto opened = open_library_state(dir_ / "data", unix_seconds());
    ASSERT_TRUE(opened) << opened.error();
    library_ = *opened;
    app_->manage(library_);
  }

  void TearDown() override {
    // Scan threads hold the application: let the last one finish before it goes.
    wait_until([this] { return !library_ || !library_->scanning.load(); });
    // A scan whose writes failed waits to run again: it must not start once the events it would
    // record are gone.
    if (app_) app_->threads().stop_and_join();
  }

  virtual std::string dialog_answers() const { return "[]"; }
  static std::int64_t unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }

  void add_folder_row(const std::filesystem::path& folder) {
    auto hold = library_->conn.lock();
    auto insert = hold->prepare("INSERT INTO folders (path, added_at) VALUES (?1, 0)");
    insert->bind(1, folder.string());
    ASSERT_TRUE(insert->run());
  }

  // Checks `predicate` on each event and every 20 ms besides: some states change after the last
  // event, with nothing to wake the wait (a scan's thread lowers `scanning` once it has told).
  template <class Predicate>
  bool wait_until(Predicate predicate) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::unique_lock lock(mutex_);
    for (;;) {
      lock.unlock();
      const bool done = predicate();
      lock.lock();
      if (done) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
  }

  std::size_t count_events(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& event : events_) n += event.name == name;
    return n;
  }

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Starts a scan and waits for its "library-changed".
  void scan() {
    const auto before = count_events("library-changed");
    start_scan(*app_);
    ASSERT_TRUE(wait_until([&] { return count_events("library-changed") > before; })) << "the scan didn't end";
  }

  std::string query_text(const std::string& sql) {
    auto hold = library_->conn.lock();
    auto query = hold->prepare(sql);
    if (!query) return query.error();
    auto row = query->step();
    if (!row || !*row) return "<none>";
    return query->is_null(0) ? "<null>" : query->text(0);
  }
  std::int64_t count_rows(const std::string& where = "") {
    return std::stoll(query_text("SELECT count(*) FROM tracks " + where));
  }

  TempDir dir_;
  RevealingOpener opener_;
  std::unique_ptr<App> app_;
  std::shared_ptr<Library> library_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace sonvella::test
