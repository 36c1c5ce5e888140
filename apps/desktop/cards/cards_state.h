// The managed state of the card bridge: the card folders that the file commands may touch in this
// run, the table of open chunked writes and the source of write ids. Registered by the wiring.
#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace sonvella {

struct OpenCardWrite;  // card_writes.h

// Thread-safe. Three locks of their own (roots, writes, and each write's inside OpenCardWrite),
// never two held at once; none is held during file-system work.
class Cards {
 public:
  // Adds a card folder for the rest of the run; adding one that is there changes nothing.
  void allow_root(std::string_view path);
  // Whether a folder equal to `path` (see card_root_key) was allowed.
  bool is_allowed_root(std::string_view path) const;

  // 1 for the first write of the run, then 2, 3...; atomic, takes no lock.
  std::uint64_t take_next_write_id() { return next_write_id_.fetch_add(1) + 1; }
  // Adds an open write under the table's lock. If another write of the same target (`target_key`)
  // was open, its entry leaves the table and it is handed back for the caller to end.
  std::shared_ptr<OpenCardWrite> insert_write(std::uint64_t id, std::shared_ptr<OpenCardWrite> write);
  // The open write of `target_key` leaves the table and is handed back; null when there is none.
  std::shared_ptr<OpenCardWrite> take_write_of_target(const std::string& target_key);
  // A share of the open write, or null when the id isn't open.
  std::shared_ptr<OpenCardWrite> find_write(std::uint64_t id) const;
  // The open write leaves the table and is handed back; null when the id isn't open.
  std::shared_ptr<OpenCardWrite> take_write(std::uint64_t id);

 private:
  mutable std::mutex roots_mutex_;
  std::unordered_set<std::string> allowed_roots_;  // by card_root_key
  mutable std::mutex writes_mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<OpenCardWrite>> open_writes_;
  std::unordered_map<std::string, std::uint64_t> write_of_target_;
  std::atomic<std::uint64_t> next_write_id_{0};
};

// Two folder texts name the same card when their parts are equal one by one: parts split at "/"
// and "\", empty and "." parts counting for nothing, a leading "/" kept. Answers that comparison key.
std::string card_root_key(std::string_view path);

}  // namespace sonvella
