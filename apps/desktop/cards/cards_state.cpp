/*
 * Keeps two tables, each under its own lock: the allowed folders, stored as normalized text, and
 * the open writes. An open write is reachable by id and through its target key, and both maps
 * change under the same lock. A target therefore leads to its newest write, and taking a write by
 * either route clears both entries.
 */
#include "apps/desktop/cards/cards_state.h"

#include "apps/desktop/cards/card_writes.h"

namespace sonvella {

// Works on the text alone, so ".." stays a part and links aren't followed. "/a//./b/" gives
// "/a/b", while "a/b" stays relative and differs from it.
std::string card_root_key(std::string_view path) {
  std::string key;
  if (path.starts_with('/') || path.starts_with('\\')) key = "/";
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = path.find_first_of("/\\", start);
    const auto part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!part.empty() && part != ".") {
      if (!key.empty() && key != "/") key += '/';
      key += part;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return key;
}

void Cards::allow_root(std::string_view path) {
  auto key = card_root_key(path);
  std::lock_guard lock(roots_mutex_);
  allowed_roots_.insert(std::move(key));
}

bool Cards::is_allowed_root(std::string_view path) const {
  const auto key = card_root_key(path);
  std::lock_guard lock(roots_mutex_);
  return allowed_roots_.contains(key);
}

std::shared_ptr<OpenCardWrite> Cards::insert_write(std::uint64_t id, std::shared_ptr<OpenCardWrite> write) {
  std::shared_ptr<OpenCardWrite> earlier;
  std::lock_guard lock(writes_mutex_);
  const auto& key = write->target_key;
  if (const auto found = write_of_target_.find(key); found != write_of_target_.end()) {
    if (const auto old = open_writes_.find(found->second); old != open_writes_.end()) {
      // Moved out before the erase, so the caller still gets the write.
      earlier = std::move(old->second);
      open_writes_.erase(old);
    }
  }
  // Overwrites the replaced id: with write 1 open for this target, inserting 2 leaves the key at 2
  // and returns write 1.
  write_of_target_[key] = id;
  open_writes_.emplace(id, std::move(write));
  return earlier;
}

std::shared_ptr<OpenCardWrite> Cards::take_write_of_target(const std::string& target_key) {
  std::lock_guard lock(writes_mutex_);
  const auto found = write_of_target_.find(target_key);
  if (found == write_of_target_.end()) return nullptr;
  const auto id = found->second;
  write_of_target_.erase(found);
  const auto write = open_writes_.find(id);
  if (write == open_writes_.end()) return nullptr;
  auto taken = std::move(write->second);
  open_writes_.erase(write);
  return taken;
}

std::shared_ptr<OpenCardWrite> Cards::find_write(std::uint64_t id) const {
  std::lock_guard lock(writes_mutex_);
  const auto found = open_writes_.find(id);
  return found == open_writes_.end() ? nullptr : found->second;
}

std::shared_ptr<OpenCardWrite> Cards::take_write(std::uint64_t id) {
  std::lock_guard lock(writes_mutex_);
  const auto found = open_writes_.find(id);
  if (found == open_writes_.end()) return nullptr;
  auto taken = std::move(found->second);
  open_writes_.erase(found);
  // The id check keeps an entry that already points at another write.
  if (const auto target = write_of_target_.find(taken->target_key); target != write_of_target_.end() && target->second == id)
    write_of_target_.erase(target);
  return taken;
}

}  // namespace sonvella
